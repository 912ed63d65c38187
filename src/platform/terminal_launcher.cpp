/*
 * Tries the candidate programs in order, each with the folder as working directory and this
 * process's environment; the first that spawns ends the search.
 */
#include "platform/terminal_launcher.h"

#include <cstdlib>
#include <system_error>

#include "platform/process.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"

namespace tolv {

std::vector<std::string> terminal_candidates() {
  std::vector<std::string> candidates;
  // An empty TERMINAL counts as unset. Its value is taken as one program name, so a space in it
  // does not split off arguments.
  if (const char* preferred = std::getenv("TERMINAL"); preferred != nullptr && *preferred != '\0') {
    candidates.emplace_back(preferred);
  }
  for (const char* program : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
    candidates.emplace_back(program);
  }
  return candidates;
}

Status<> open_terminal_window(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return fail("Repository directory does not exist: " + lossy_utf8(folder.native()));
  }
  int last_error = 0;
  for (const auto& program : terminal_candidates()) {
    platform::ProcessSpec spec{program, {}, folder, platform::current_environment(), std::nullopt};
    auto started = platform::spawn_detached(spec);
    if (started) return ok_unit;
    // Each failure overwrites the one before, so the error kept is that of the last candidate,
    // xterm.
    last_error = started.error();
  }
  return fail("Could not open Windows Terminal or PowerShell: " + os_error_text(last_error));
}

}  // namespace tolv
