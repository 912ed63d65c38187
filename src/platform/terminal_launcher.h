#pragma once
// Opens a terminal window of the desktop in a folder and lets go of it.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace tolv {

// The programs tried, in order: $TERMINAL when set, then the desktop's usual terminal emulators,
// xterm last as the plain fallback.
std::vector<std::string> terminal_candidates();

// Starts the first candidate that can be started (looked up on PATH, no shell, no arguments) in
// `folder` as its working folder, detached. Blocking only for the start.
Status<> open_terminal_window(const std::filesystem::path& folder);

}  // namespace tolv
