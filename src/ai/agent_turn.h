#pragma once
// One agent turn: model calls without streaming, the local tool calls they ask for, and their
// results fed back, until a plain answer or a limit.
#include <optional>
#include <string>
#include <vector>

#include "ai/http_ai_backend.h"
#include "files/file_service.h"
#include "git/core/repo_guard.h"
#include "platform/app_handle.h"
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

// What a turn works with of the process's shared state.
struct AgentTurnState {
  const git::RepoHandles& repo;
  FileService& files;
  AiBackendSlot& ai_backend;
};

// The final answer (also sent as one "ai-chat-chunk" and "ai-chat-done"), or a message. Blocking.
Result<std::string> agent_turn(const AgentTurnState& state, AppHandle& app, const AgentTurnRequest& request);

}  // namespace tolv
