#pragma once
// The GTK save-file chooser, run on the GTK main loop; other threads wait there for the answer,
// or until `loop_ended` says the loop will not answer any more.
#include <filesystem>
#include <optional>
#include <string>

#include "concurrency/cancel.h"

namespace tolv::platform {

// The chosen path, or nothing when the dialog was cancelled or the loop has ended. No suggested
// name, filter or starting folder; no replacement prompt (an existing file is refused later).
std::optional<std::filesystem::path> run_save_dialog(const std::string& title, const CancelToken& loop_ended = {});

}  // namespace tolv::platform
