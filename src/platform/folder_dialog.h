#pragma once
// The GTK folder chooser. Runs on the GTK main loop; any other thread that calls it waits there
// until the user has answered, so the main loop must be running.
#include <filesystem>
#include <optional>
#include <string>

namespace tolv::platform {

// The chosen folder, or nothing when the dialog was cancelled or closed.
std::optional<std::filesystem::path> run_folder_dialog(const std::string& title);

}  // namespace tolv::platform
