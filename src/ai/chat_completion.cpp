/*
 * Sends one user message to the chat endpoint and reduces the reply to the first choice's text and
 * the answering model. The bridge must already be marked connected, or the call fails without
 * sending. Failures are sorted in order: the request or session, then a refusing status, then a
 * body that can't be read. Each level of the JSON is checked before it is entered.
 */
#include "ai/chat_completion.h"

#include "ai/model_header.h"
#include "json/parse.h"
#include "net/reply_excerpt.h"

namespace tolv {

Json to_json_value(const ChatReply& reply) {
  return Json{{"content", reply.content}, {"model_id", reply.model_id ? Json(*reply.model_id) : Json(nullptr)}};
}

std::string chat_completions_url(const HttpAiBackend& bridge) {
  return bridge.base_url + (bridge.managed ? "/v1/customer/chat/completions" : "/v1/chat/completions");
}

Result<ChatReply> chat_completion(const HttpAiBackend& bridge, const std::string& message) {
  if (!bridge.connected->load()) return fail(kAiNotConnected);
  Json body{{"messages", Json::array({Json{{"content", message}, {"role", "user"}}})},
            {"model", "tolv-chat"},
            {"stream", false}};
  // Kept outside the response because a transfer that fails after the head leaves no response to
  // ask.
  std::optional<long> status;
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) { status = head.status; };
  auto response = send_ai_request(
      bridge, {"POST", chat_completions_url(bridge), {{"Content-Type", "application/json"}}, body.dump(), {}}, hooks);
  // A body that broke off after the head is an unreadable reply, not a failed request.
  const bool refused = status && (*status < 200 || *status >= 300);
  // Once a head has arrived, only a session end or an oversized reply is reported here. Other
  // breaks go on, so a 503 whose body was cut off is still reported as a 503.
  if (!response && (!status || response.error() == kAiSessionEnded || response.error() == kAiReplyTooLarge)) {
    return fail(response.error());
  }
  if (refused) {
    // For the managed gateway the user gets a fixed text by status; only a local back end's reply
    // is quoted.
    if (bridge.managed) return fail(managed_ai_error_text(*status));
    return fail("AI backend returned " + net::status_text(*status) + ": " +
                (response ? net::reply_excerpt(response->body) : ""));
  }
  if (!response) return fail("Could not parse AI completion response: " + response.error());
  auto model_id = answering_model_id(*response);
  auto parsed = parse_json(response->body);
  if (!parsed) return fail("Could not parse AI completion response: " + parsed.error());
  const Json& reply = parsed.value();
  // choices[].message.content must all be present, content a text.
  auto unreadable = [](const std::string& why) { return fail("Could not parse AI completion response: " + why); };
  if (!reply.is_object() || !reply.contains("choices")) return unreadable("missing field `choices`");
  const Json& choices = reply["choices"];
  if (!choices.is_array()) return unreadable("invalid type: expected a sequence for `choices`");
  // All choices are checked although only the first is used, so a malformed second choice fails
  // the reply. An empty array passes the loop and gets its own message after it.
  for (const auto& choice : choices) {
    if (!choice.is_object() || !choice.contains("message")) return unreadable("missing field `message`");
    const Json& inner = choice["message"];
    if (!inner.is_object() || !inner.contains("content")) return unreadable("missing field `content`");
    if (!inner["content"].is_string()) return unreadable("invalid type: expected a string for `content`");
  }
  if (choices.empty()) return fail("AI backend returned no completion choices");
  return ChatReply{choices[0]["message"]["content"].get<std::string>(), model_id};
}

}  // namespace tolv
