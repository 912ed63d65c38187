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
  net::HttpClientOptions options;
  options.follow_redirects = false;
  options.total_timeout = std::chrono::seconds(20);
  const char* path = bridge->managed ? "/v1/customer/health" : "/health";
  bool healthy = false;
  if (!bridge->managed) {
    auto response = net::HttpClient(options).send({"GET", bridge->base_url + path, {}, {}});
    healthy = response && response->success();
  }
  bridge->connected->store(healthy);
  return healthy;
}

}  // namespace

void add_ai_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("check_ai_backend", check_ai_backend));
}

}  // namespace tolv
