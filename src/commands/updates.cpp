#include <cstddef>

#include "commands/command_families.h"
#include "updates/heartbeat.h"
#include "updates/update_check.h"
#include "updates/verified_download.h"

namespace tolv {
namespace {

Result<updates::UpdateCheckAnswer> check_release_update(CommandContext&) {
  return updates::check_release_update(updates::application_update_environment());
}

Result<std::string> download_release_update(CommandContext& ctx) {
  return updates::download_release(updates::application_update_environment(),
                                   [&ctx](const std::string& title) { return ctx.app.save_file(title); });
}

Result<std::nullptr_t> send_update_heartbeat(CommandContext&) {
  auto sent = updates::send_update_heartbeat(updates::application_update_environment());
  if (!sent) return fail(sent.error());
  return nullptr;
}

}  // namespace

void add_updates_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("check_release_update", check_release_update));
  commands.push_back(define_command("download_release_update", download_release_update));
  commands.push_back(define_command("send_update_heartbeat", send_update_heartbeat));
}

}  // namespace tolv
