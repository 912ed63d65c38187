#pragma once
// A new, empty repository in a folder; missing folders along the path are created.
#include <filesystem>

#include "util/result.h"

namespace tolv {

// Blocking. Re-initialising an existing repository succeeds; errors are the library's text.
Status<> create_repository(const std::filesystem::path& path);

}  // namespace tolv
