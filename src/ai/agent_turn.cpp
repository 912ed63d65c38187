/*
 * Runs one agent turn as a loop: the conversation goes to the model, the tools it asks for are
 * run, their results are appended, and this repeats until a reply without tool calls or a limit.
 * The entry function checks the repository, copies the bridge out of its shared slot and connects
 * it before the loop starts. Some failures end the turn, while a failure inside a tool goes back
 * to the model as an "error" object. The account session's generation, noted at the start, is
 * compared around each model call and before each tool call.
 */
#include "ai/agent_turn.h"

#include <optional>

#include "account/session_state.h"
#include "git/core/repo_guard.h"
#include "ai/agent_tools.h"
#include "ai/chat_completion.h"
#include "ai/model_header.h"
#include "json/encode.h"
#include "json/parse.h"
#include "json/sorted_keys.h"

namespace tolv {
namespace {

constexpr int kModelCallLimit = 12;
// Checked before each model call. A round adds the assistant's message and one message per tool
// call, so from a single message, rounds of four tools give 6, 11, 16, 21, 26 and 31, and the
// seventh call is refused long before the limit of twelve.
constexpr std::size_t kMessageLimit = 30;
constexpr std::size_t kRequestBytesLimit = 65536;
constexpr std::size_t kReplyBytesLimit = 131072;
constexpr std::size_t kToolCallLimit = 4;
constexpr int kMaxTokens = 2048;

class AgentTurn {
 public:
  // The generation is read here, so a session change at any later point of the turn shows as a
  // difference. State, app and request are kept by reference and must outlive the object.
  AgentTurn(const AgentTurnState& state, AppHandle& app, const AgentTurnRequest& request, HttpAiBackend bridge)
      : state_(state), app_(app), request_(request), bridge_(std::move(bridge)),
        generation_(customer_auth::session_generation()) {
    // With a history, `request.message` is not used at all, so the history must already contain
    // the user's new message.
    if (request.history) {
      for (const auto& item : *request.history) conversation_.push_back(item);
    } else {
      conversation_.push_back(Json{{"content", request.message}, {"role", "user"}});
    }
  }

  Result<std::string> run() {
    for (int calls = 0; calls < kModelCallLimit;) {
      ++calls;
      auto reply = call_model();
      if (!reply) return fail(reply.error());
      Json& message = *reply;
      // The message is sent back to the model in later calls, so absent or null content, common
      // beside tool calls, is made an empty text. Without tool calls that empty text is refused
      // below as no answer.
      if (!message.contains("content") || message["content"].is_null()) message["content"] = "";
      Json tool_calls = message.contains("tool_calls") && message["tool_calls"].is_array() ? message["tool_calls"]
                                                                                           : Json::array();
      if (tool_calls.empty()) {
        const Json& content = message["content"];
        if (!content.is_string() || content.get<std::string>().empty()) return fail("AI returned no answer");
        std::string answer = content.get<std::string>();
        emit_event(app_, "ai-chat-chunk", answer);
        emit_event(app_, "ai-chat-done", nullptr);
        return answer;
      }
      if (tool_calls.size() > kToolCallLimit) return fail("AI requested too many parallel actions");
      // The assistant's message has to come before the tool messages that answer it, because they
      // refer to its calls by ID.
      conversation_.push_back(message);
      for (const auto& call : tool_calls) {
        // An error here ends the turn at once; tool calls already run keep their effects.
        if (auto ran = run_tool_call(call); !ran) return fail(ran.error());
      }
    }
    // Reached when the twelfth reply still asked for tools. Those tools have run, so their changes
    // are in place even though the turn reports a failure.
    return fail("Agent reached this turn's action limit. Review the changes and continue if needed");
  }

 private:
  Status<> check_session() const {
    if (customer_auth::session_generation() != generation_) return fail(kSessionEnded);
    return ok_unit;
  }

  // One model call; the reply's choices[0].message.
  Result<Json> call_model() {
    if (auto session = check_session(); !session) return fail(session.error());
    if (conversation_.size() > kMessageLimit) return fail("Agent context is full; continue in a new chat");
    Json body = with_sorted_keys(
        Json{{"max_tokens", kMaxTokens}, {"messages", conversation_}, {"stream", false}, {"task", "agent"}});
    auto encoded = encode_json(body);
    if (!encoded) return fail("Invalid agent conversation");
    // Measured on the encoded text, so JSON syntax and escapes count too.
    if (encoded->size() > kRequestBytesLimit) {
      return fail("Agent context is full. Start a new chat or continue with a shorter request");
    }

    // Stays empty when no response head arrived, which separates a failed request from a refusal
    // or a reply that broke off.
    std::optional<long> status;
    std::string received;
    bool too_large = false;
    net::TransferHooks hooks;
    hooks.on_head = [&](const net::HttpResponse& head) { status = head.status; };
    hooks.on_chunk = [&](std::string_view chunk) {
      if (!status || *status < 200 || *status >= 300) return true;  // a refusal's body is dropped
      // Tested before appending, so `received` never exceeds the limit. Returning false stops the
      // transfer, and the flag remembers why.
      if (received.size() + chunk.size() > kReplyBytesLimit) {
        too_large = true;
        return false;
      }
      received.append(chunk);
      return true;
    };
    auto response = send_ai_request(
        bridge_, {"POST", chat_completions_url(bridge_), {{"Content-Type", "application/json"}}, std::move(*encoded), {}},
        hooks);
    // The order matters: stopping an oversized reply also makes the transfer fail, so status and
    // size are looked at before the general "interrupted" message.
    if (!status) return fail(response ? "Agent response interrupted" : response.error());
    if (*status < 200 || *status >= 300) return fail(managed_ai_error_text(*status));
    if (too_large) return fail("Agent response is too large");
    if (!response) return fail(response.error() == kSessionEnded ? response.error() : "Agent response interrupted");
    auto model_id = answering_model_id(*response);

    auto parsed = parse_json(received);
    if (!parsed) return fail("Invalid agent response");
    Json& reply = parsed.value();
    // Each test guards the access after it. On a non-const Json, [] would add a missing key or
    // throw on a value of the wrong type.
    if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty() ||
        !reply["choices"][0].is_object() || !reply["choices"][0].contains("message") ||
        !reply["choices"][0]["message"].is_object()) {
      return fail("AI returned no agent action");
    }
    // The session may have changed while the model was answering; this keeps such a reply from
    // being announced or acted on.
    if (auto session = check_session(); !session) return fail(session.error());
    if (model_id) emit_event(app_, "ai-chat-model", *model_id);
    return std::move(reply["choices"][0]["message"]);
  }

  // Validates and runs one tool call; only a turn-ending failure is an error here.
  Status<> run_tool_call(const Json& call) {
    if (auto session = check_session(); !session) return session;
    const Json* function = call.is_object() && call.contains("function") && call["function"].is_object()
                               ? &call["function"]
                               : nullptr;
    if (!function || !function->contains("name") || !(*function)["name"].is_string()) return fail("Invalid tool name");
    if (!call.contains("id") || !call["id"].is_string() || call["id"].get<std::string>().empty()) {
      return fail("Invalid tool call ID");
    }
    if (!function->contains("arguments") || !(*function)["arguments"].is_string()) return fail("Invalid tool arguments");
    // The arguments are JSON text inside a JSON string, hence a second parse. Text that does not
    // parse ends the turn, unlike an argument the tool itself refuses.
    auto args = parse_json((*function)["arguments"].get<std::string>());
    if (!args) return fail("AI returned invalid tool arguments");
    std::string name = (*function)["name"].get<std::string>();
    std::string id = call["id"].get<std::string>();

    emit_event(app_, "ai-tool-status", to_json_value(ToolStatus{"running", name}));
    Result<Json> result = run_guarded_tool(name, *args);
    emit_event(app_, "ai-tool-status", to_json_value(ToolStatus{result ? "completed" : "failed", name}));
    // A tool failure becomes content for the model, which can then correct itself in the next
    // round.
    Json content = result ? with_sorted_keys(*result) : Json{{"error", result.error()}};
    auto text = encode_json(content);
    // If the strict encoder refuses the content, the fallback replaces invalid UTF-8 instead of
    // throwing, so the call still gets the tool message that answers its ID.
    conversation_.push_back(Json{{"content", text ? *text : content.dump(-1, ' ', false, Json::error_handler_t::replace)},
                                 {"role", "tool"},
                                 {"tool_call_id", id}});
    return ok_unit;
  }

  // File tools run under the repository guard; a command runs after the guard is released.
  Result<Json> run_guarded_tool(const std::string& name, const Json& args) {
    // Checked anew for each tool, since another repository may have been opened while the model
    // was thinking. A mismatch reaches the model as a tool error.
    auto guard = git::ensure_expected_repo(state_.repo, request_.expected_repo);
    if (!guard) return fail(guard.error());
    // The optional allows the guard to be dropped early for a command; otherwise it lives until
    // the tool has returned.
    std::optional<git::RepoGuard> held(std::move(guard.value()));
    if (name == "run_command") held.reset();
    return run_agent_tool(state_.files, request_.expected_repo, name, args, turn_reads_);
  }

  const AgentTurnState& state_;
  AppHandle& app_;
  const AgentTurnRequest& request_;
  HttpAiBackend bridge_;
  std::uint64_t generation_;
  std::vector<Json> conversation_;
  // Belongs to this turn alone: a file read in an earlier turn has to be read again before it can
  // be replaced.
  TurnReads turn_reads_;
};

}  // namespace

Json to_json_value(const ToolStatus& status) { return Json{{"state", status.state}, {"tool", status.tool}}; }

Result<std::string> agent_turn(const AgentTurnState& state, AppHandle& app, const AgentTurnRequest& request) {
  {
    auto guard = git::ensure_expected_repo(state.repo, request.expected_repo);
    if (!guard) return fail(guard.error());
  }  // the lock is not held while the model thinks
  ensure_ai_bridge(state.ai_backend);
  // The slot's lock is released at the end of this statement, so the network calls work on a copy
  // and do not block other users of the slot. No deadline is set on it here, so each model call is
  // given its own time limit.
  std::optional<HttpAiBackend> bridge = *state.ai_backend.lock();
  if (!bridge) return fail("AI is unavailable");
  if (auto connected = connect_ai_backend(*bridge); !connected) return fail(connected.error());
  return AgentTurn(state, app, request, std::move(*bridge)).run();
}

}  // namespace tolv
