#pragma once
// The name of the folder a clone creates, derived from the remote URL: its last segment without
// ".git", made safe as a file name on every system the project may be copied to.
#include <string>
#include <string_view>

namespace tolv {

// "cloned-repo" when the URL yields nothing usable.
std::string clone_folder_name(std::string_view url);

}  // namespace tolv
