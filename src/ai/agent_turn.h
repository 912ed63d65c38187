#pragma once
// One agent turn: model calls without streaming, the local tool calls they ask for, and their
// results fed back, until a plain answer or a limit.
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

// Payload of "ai-tool-status".
struct ToolStatus {
  std::string state;  // "running", "completed" or "failed"
  std::string tool;
};

Json to_json_value(const ToolStatus& status);

struct AgentTurnRequest {
  std::string message;
  std::string expected_repo;
  std::optional<std::vector<Json>> history;  // when given, the whole conversation
};

// The final answer (also sent as one "ai-chat-chunk" and "ai-chat-done"), or a message. Blocking.
Result<std::string> agent_turn(AppState& state, AppHandle& app, const AgentTurnRequest& request);

}  // namespace tolv
