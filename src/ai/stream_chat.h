#pragma once
// A streamed chat: the request with "stream": true and its event stream, piece by piece.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/http_ai_backend.h"
#include "json/json.h"

namespace tolv {

struct StreamCallbacks {
  std::function<void(const std::string& piece)> on_text;
  std::function<void(const std::string& model_id)> on_model;
};

// The whole answer text, or a message; `history`, when given, is the whole "messages" array.
Result<std::string> stream_chat_completion(const HttpAiBackend& bridge, const std::string& message,
                                           const std::optional<std::vector<Json>>& history,
                                           const StreamCallbacks& callbacks);

}  // namespace tolv
