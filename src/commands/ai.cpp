#include <chrono>
#include <future>

#include "commands/command_families.h"
#include "ipc/python_bridge.h"

namespace tolv {
namespace {

Result<bool> check_ai_backend(CommandContext& context) {
  ensure_ai_bridge(context.state);
  std::optional<PythonBridge> bridge = *context.state.ai_bridge->lock();
  if (!bridge) return false;
  // One limit over the whole check, token renewal included.
  constexpr auto kLimit = std::chrono::seconds(20);
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  net::TransferHooks hooks;
  hooks.should_abandon = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  net::HttpRequest request{"GET", bridge->base_url + (bridge->managed ? "/v1/customer/health" : "/health"), {}, {}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLimit);
  auto response = send_ai_request(*bridge, request, hooks);
  bool healthy = response && response->success() && std::chrono::steady_clock::now() < deadline;
  bridge->connected->store(healthy);
  return healthy;
}

}  // namespace

void add_ai_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("check_ai_backend", check_ai_backend));
}

}  // namespace tolv
