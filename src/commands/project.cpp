// Project commands: open, switch and close projects, clone and initialise repositories, pick a folder.
// They change which repository is active, so they take the switch lock themselves (project/) instead
// of passing the repository guard that the other commands pass.
#include <cerrno>

#include "commands/command_families.h"
#include "project/project_switch.h"
#include "project/repository_clone.h"
#include "files/repository_init.h"
#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv {
namespace {

// Relies on the switch ticket in the context, which is why its definition below is wrapped in
// taking_switch_ticket. The same holds for close_project_command.
Result<ProjectInfo> initialize_project(CommandContext& ctx, std::string path) {
  return switch_project(ctx.state, ctx.app, path, ctx.switch_ticket);
}

// Closing yields no value, so success is answered as null and a failure with its own text.
Result<Json> close_project_command(CommandContext& ctx, std::string expected_path) {
  if (auto closed = close_project(ctx.state, expected_path, ctx.switch_ticket); !closed) return fail(closed.error());
  return Json(nullptr);
}

Result<bool> unwatch_project_command(CommandContext& ctx, std::string path) {
  return unwatch_project(ctx.state, path);
}

Result<std::string> clone_repository(CommandContext& ctx, std::string url, std::string destination) {
  return clone_to_destination(ctx.state, ctx.app, url, destination);
}

// Works from the path alone and leaves the context unused, so the new repository does not become
// the active project here; that takes an initialize_project call.
Result<Json> init_repository(CommandContext&, std::string path) {
  if (auto created = create_repository(path); !created) return fail(created.error());
  return Json(nullptr);
}

// A dialog that gives no folder is a success with an empty optional, so the caller must not treat
// it as a failure. The chosen path is returned in its native form, without conversion.
Result<std::optional<std::string>> pick_folder(CommandContext& ctx) {
  auto chosen = ctx.app.pick_folder("Select a folder");
  if (!chosen) return std::optional<std::string>();
  return std::optional<std::string>(chosen->native());
}

}  // namespace

// Only the two commands that hand a ticket on to the project code are wrapped to take one. The
// message given to path_or_name_arg differs by command, so a bad path is answered in that
// command's own terms.
void add_project_commands(std::vector<CommandDef>& commands) {
  commands.push_back(taking_switch_ticket(define_command("initialize_project", initialize_project,
                                                         path_or_name_arg<std::string>("path", "Path does not exist"))));
  commands.push_back(
      taking_switch_ticket(define_command("close_project", close_project_command, arg<std::string>("expectedPath"))));
  commands.push_back(define_command("unwatch_project", unwatch_project_command, arg<std::string>("path")));
  // The message is put together once, at registration, from the system's text for EINVAL.
  commands.push_back(
      define_command("clone_repository", clone_repository, arg<std::string>("url"),
                     path_or_name_arg<std::string>("destination",
                                                   "Invalid clone destination: " + os_error_text(EINVAL))));
  commands.push_back(define_command("init_repository", init_repository,
                                    path_or_name_arg<std::string>("path", kNulInPathMessage)));
  commands.push_back(define_command("pick_folder", pick_folder));
}

}  // namespace tolv
