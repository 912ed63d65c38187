// Terminal commands: run one shell command line for the terminal panel, open a terminal window.
#include <cerrno>

#include "commands/blocking_step.h"
#include "commands/command_families.h"
#include "files/shell_command.h"
#include "git/core/repo_guard.h"
#include "platform/terminal_launcher.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;

// The guard and the hold of git_state end before the command starts, so a running shell command
// neither waits for nor delays repository commands.
Result<CommandOutput> run_in_terminal(CommandContext& ctx, std::string command, OptText cwd, OptText expected_repo) {
  if (trim_unicode_whitespace(command).empty()) return fail("Empty command");
  std::string folder;
  {
    std::optional<git::RepoGuard> guard;
    if (expected_repo) {
      auto checked = git::ensure_expected_repo(ctx.state, expected_repo);
      if (!checked) return fail(checked.error());
      guard.emplace(std::move(checked.value()));
    }
    if (cwd) {
      folder = *cwd;
    } else {
      auto active = ctx.state.git_state->read()->current_repo_path();
      if (!active) return fail("No repository loaded: pass an explicit cwd or open a repository first");
      folder = lossy_utf8(active->native());
    }
  }
  return run_blocking_step([&] { return run_shell_command(command, folder); });
}

Result<Json> open_external_terminal(CommandContext& ctx, OptText expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto folder = ctx.state.git_state->read()->current_repo_path();
  if (!folder) return fail("Open a repository first");
  auto opened = run_blocking_step([&]() -> Status<> { return open_terminal_window(*folder); });
  if (!opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace

void add_terminal_commands(std::vector<CommandDef>& commands) {
  // The spawn's own refusal of a folder it cannot name.
  const std::string unusable_folder = "Failed to spawn command: " + os_error_text(EINVAL);
  commands.push_back(define_command("run_in_terminal", run_in_terminal, arg<std::string>("command"),
                                    path_or_name_arg<OptText>("cwd", unusable_folder), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("open_external_terminal", open_external_terminal, arg<OptText>("expectedRepo")));
}

}  // namespace tolv
