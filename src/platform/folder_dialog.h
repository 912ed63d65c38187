#pragma once
// The GTK folder chooser. Runs on the GTK main loop; any other thread that calls it waits there
// until the user has answered, or until `loop_ended` says the main loop will not answer any more.
#include <filesystem>
#include <optional>
#include <string>

#include "concurrency/cancel.h"

namespace tolv::platform {

// The chosen folder, or nothing when the dialog was cancelled or closed, or the loop has ended.
std::optional<std::filesystem::path> run_folder_dialog(const std::string& title, const CancelToken& loop_ended = {});

}  // namespace tolv::platform
