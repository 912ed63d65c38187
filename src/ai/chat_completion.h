#pragma once
// One-piece chat completions: one user message in, the first choice's text and the answering
// model out.
#include <optional>
#include <string>

#include "ai/http_ai_backend.h"
#include "json/json.h"

namespace tolv {

// The failure when the maker account session ends during a turn.
inline constexpr const char* kSessionEnded = "TOLV session ended; sign in again";

struct ChatReply {
  std::string content;
  std::optional<std::string> model_id;
};

Json to_json_value(const ChatReply& reply);

inline constexpr const char* kAiNotConnected = "Tolv AI Backend is not connected. Please ensure the AI server is running.";

// base_url + the chat-completions path of the local back end or the managed gateway.
std::string chat_completions_url(const HttpAiBackend& bridge);

// POSTs {"messages": [{"content", "role": "user"}], "model": "tolv-chat", "stream": false}.
Result<ChatReply> chat_completion(const HttpAiBackend& bridge, const std::string& message);

}  // namespace tolv
