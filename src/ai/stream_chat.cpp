/*
 * Runs one streamed chat exchange. The hooks given to send_ai_request record the status, then feed
 * a successful body to an SseReader or gather a refusal's text. They share local variables with
 * the function by reference, and once the transfer is over these are judged in a fixed order:
 * refusal, reading error, transport failure, finished answer.
 */
#include "ai/stream_chat.h"

#include "ai/chat_completion.h"
#include "ai/model_header.h"
#include "ai/sse_reader.h"
#include "logging/log.h"
#include "net/reply_excerpt.h"
#include "logging/log_targets.h"

namespace tolv {
namespace {


// When history is given, message is not added to it, so the caller has to include the new message
// there; an empty history gives an empty array.
Json messages_of(const std::string& message, const std::optional<std::vector<Json>>& history) {
  if (!history) return Json::array({Json{{"content", message}, {"role", "user"}}});
  Json list = Json::array();
  for (const auto& item : *history) list.push_back(item);
  return list;
}

}  // namespace

Result<std::string> stream_chat_completion(const HttpAiBackend& bridge, const std::string& message,
                                           const std::optional<std::vector<Json>>& history,
                                           const StreamCallbacks& callbacks) {
  if (!bridge.connected->load()) return fail(kAiNotConnected);
  std::string url = chat_completions_url(bridge);
  log::debug(kAiLogTarget, "Streaming chat request to: {}", url);
  Json body{{"messages", messages_of(message, history)}, {"stream", true}, {"task", "chat"}};
  // The replace handler puts U+FFFD in place of invalid UTF-8, where dump would otherwise throw.
  auto encoded = body.dump(-1, ' ', false, Json::error_handler_t::replace);

  SseReader reader(callbacks.on_text);
  // Stays empty until the head arrives, which later tells a failure to connect from a stream that
  // broke off.
  std::optional<long> status;
  std::string refused_body;              // the body of a refusal, as far as the client reads it
  std::optional<std::string> stopped;    // why we stopped reading, when we did
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) {
    status = head.status;
    if (auto model = answering_model_id(head)) {
      if (callbacks.on_model) callbacks.on_model(*model);
      log::info(kAiLogTarget, "Answered by model: {}", *model);
    }
  };
  hooks.on_chunk = [&](std::string_view chunk) {
    if (!status || *status < 200 || *status >= 300) {
      // A managed refusal's body is not used, but the transfer runs to its end so that the
      // sender sees the whole response (and marks a refused token after a 401).
      if (!bridge.managed) refused_body.append(chunk);
      return true;
    }
    auto fed = reader.feed(chunk);
    if (!fed) {
      stopped = fed.error();
      return false;
    }
    if (reader.done()) {
      // An empty reason marks a wanted stop. Returning false ends the transfer early, and if that
      // comes back as a failed response, the checks below do not report it as an interruption.
      stopped = "";
      return false;
    }
    return true;
  };
  auto response = send_ai_request(
      bridge,
      {"POST", url, {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}}, std::move(encoded), {}},
      hooks);
  // The status is judged first, so a refusal is reported as one even when its body broke off; for
  // a local back end the text is then "Unknown error".
  if (status && (*status < 200 || *status >= 300)) {
    if (bridge.managed) return fail(managed_ai_error_text(*status));
    std::string text = response ? net::reply_excerpt(refused_body) : "Unknown error";
    return fail("Brain returned " + net::status_text(*status) + ": " + text);
  }
  if (stopped && !stopped->empty()) return fail(*stopped);
  if (!response && !stopped) {
    // Without a status no text has reached on_text, so the sender's message is passed on without
    // speaking of a displayed response.
    if (!status || response.error() == kSessionEnded) return fail(response.error());
    if (response.error() == kAiReplyTooLarge) {
      return fail(std::string(kAiReplyTooLarge) + "; the displayed response is incomplete");
    }
    log::debug(kAiLogTarget, "AI stream transport failed: {}", response.error());
    return fail("AI stream interrupted; the displayed response is incomplete");
  }
  // Also reached when the body ended by itself without the marker, which finish turns into an
  // error.
  return reader.finish();
}

}  // namespace tolv
