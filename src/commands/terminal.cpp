// Terminal commands: run one shell command line for the terminal panel, open a terminal window.
#include <cerrno>

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "files/shell_command.h"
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
  auto run = [&](const std::string& folder) { return run_shell_command(command, folder); };
  if (expected_repo) {
    auto folder = [&](const std::filesystem::path& repo) -> Result<std::string> {
      return cwd ? *cwd : lossy_utf8(repo.native());
    };
    return run_remote_command<CommandOutput>(ctx, expected_repo, folder, run);
  }
  // Without a repository identity there is no guard to pass: the terminal also works with no
  // project open, in the given folder.
  if (cwd) return run_catching_exceptions([&] { return run(*cwd); });
  auto active = ctx.state.git_state->read()->current_repo_path();
  if (!active) return fail("No repository loaded: pass an explicit cwd or open a repository first");
  return run_catching_exceptions([&] { return run(lossy_utf8(active->native())); });
}

Result<Json> open_external_terminal(CommandContext& ctx, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [](const std::filesystem::path& repo) -> Result<Json> {
    if (auto opened = open_terminal_window(repo); !opened) return fail(opened.error());
    return Json(nullptr);
  });
}

}  // namespace

void add_terminal_commands(std::vector<CommandDef>& commands) {
  // The spawn's own refusal of a folder it cannot name.
  const std::string unusable_folder = "Failed to spawn command: " + os_error_text(EINVAL);
  commands.push_back(define_command("run_in_terminal", RepoAccess::ReadThenAct, run_in_terminal, arg<std::string>("command"),
                                    path_or_name_arg<OptText>("cwd", unusable_folder), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("open_external_terminal", RepoAccess::ReadThenAct, open_external_terminal,
                                    arg<OptText>("expectedRepo")));
}

}  // namespace tolv
