/*
 * Answers the AI commands: a health check, three ways to send a chat message, and the team metrics
 * of a repository. The chat commands keep one order: fill the slot if needed, take the backend
 * from it, start an exchange, connect, then send, with a failed connection ending the command.
 * Except in process_message, the backend is copied out and the slot released before any network
 * traffic, so a slow answer does not block other users of the slot.
 */
#include <chrono>
#include <future>

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/history/team_metrics.h"
#include "ai/chat_completion.h"
#include "ai/http_ai_backend.h"
#include "ai/stream_chat.h"
#include "logging/log.h"

namespace tolv {
namespace {

// A missing backend, a failed request and a late answer all give false as a normal answer; none of
// them is reported as a failure.
Result<bool> check_ai_backend(CommandContext& context) {
  ensure_ai_bridge(*context.state.ai_bridge);
  std::optional<HttpAiBackend> bridge = *context.state.ai_bridge->lock();
  if (!bridge) return false;
  // One limit over the whole check, token renewal included.
  constexpr auto kLimit = std::chrono::seconds(20);
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  net::TransferHooks hooks;
  // The hook measures against a deadline fixed before any work began, so if 15 seconds have gone
  // when it is asked, 5 remain. The request's own timeout does not know about time already spent.
  hooks.should_abandon = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  net::HttpRequest request{"GET", bridge->base_url + (bridge->managed ? "/v1/customer/health" : "/health"), {}, {}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLimit);
  auto response = send_ai_request(*bridge, request, hooks);
  // The clock is read once more because a success status that arrives at or after the deadline
  // must still count as unhealthy.
  bool healthy = response && response->success() && std::chrono::steady_clock::now() < deadline;
  // The flag is reached through a pointer that the copy shares with the backend in the slot, so
  // the result is seen there too.
  bridge->connected->store(healthy);
  return healthy;
}

Result<ChatReply> complete_chat(CommandContext& ctx, std::string message) {
  ensure_ai_bridge(*ctx.state.ai_bridge);
  std::optional<HttpAiBackend> bridge = *ctx.state.ai_bridge->lock();
  if (!bridge) return fail("AI assistant is not available");
  // The exchange's backend replaces the local copy only; connecting and sending must both use this
  // one value.
  bridge = start_ai_exchange(*bridge);
  if (auto connected = connect_ai_backend(*bridge); !connected) return fail(connected.error());
  return chat_completion(*bridge, message);
}

// Keeps the slot locked for the whole exchange, like the console chat.
Result<std::string> process_message(CommandContext& ctx, std::string message) {
  ensure_ai_bridge(*ctx.state.ai_bridge);
  auto slot = ctx.state.ai_bridge->lock();
  // Here a missing assistant is reported as an ordinary reply text, while complete_chat and
  // stream_chat fail in the same case.
  if (!slot->has_value()) return std::string("AI assistant not available. Please ensure the Tolv AI Backend is running.");
  HttpAiBackend bridge = start_ai_exchange(**slot);
  if (auto connected = connect_ai_backend(bridge); !connected) return fail(connected.error());
  return send_bridge_message(bridge, message);
}

Result<std::string> stream_chat(CommandContext& ctx, std::string message, std::optional<std::vector<Json>> history) {
  ensure_ai_bridge(*ctx.state.ai_bridge);
  std::optional<HttpAiBackend> bridge = *ctx.state.ai_bridge->lock();
  if (!bridge) return fail("AI assistant not available. Please ensure the Tolv AI Backend is running.");
  bridge = start_ai_exchange(*bridge);
  if (auto connected = connect_ai_backend(*bridge); !connected) return fail(connected.error());
  // The callbacks hold ctx by reference, so they must not be kept beyond this call.
  StreamCallbacks callbacks;
  callbacks.on_model = [&](const std::string& model_id) {
    log::info("tolv_studio::commands::ai", "AI stream answered by model: {}", model_id);
    emit_event(ctx.app, "ai-chat-model", model_id);
  };
  callbacks.on_text = [&](const std::string& piece) { emit_event(ctx.app, "ai-chat-chunk", piece); };
  auto answer = stream_chat_completion(*bridge, message, history, callbacks);
  if (!answer) return fail(answer.error());
  // Sent only after a complete answer. A stream that breaks off returns above without it, possibly
  // after some chunks have gone out, so a listener must also end on the command's failure.
  emit_event(ctx.app, "ai-chat-done", nullptr);
  return answer;
}

Result<git::TeamMetrics> get_team_metrics(CommandContext& ctx, std::uint32_t since_days,
                                          std::optional<std::string> expected_repo) {
  return run_repo_command<git::TeamMetrics>(ctx, expected_repo, [&](const std::filesystem::path& repo) {
    return git_answer(git::compute_team_metrics(repo, since_days));
  });
}

}  // namespace

void add_ai_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("check_ai_backend", check_ai_backend));
  commands.push_back(define_command("complete_chat", complete_chat, arg<std::string>("message")));
  commands.push_back(define_command("process_message", process_message, arg<std::string>("message")));
  commands.push_back(define_command("stream_chat", stream_chat, arg<std::string>("message"),
                                    arg<std::optional<std::vector<Json>>>("history")));
  // The one command here registered with a repository access; the chat commands and the health
  // check declare none.
  commands.push_back(define_command("get_team_metrics", RepoAccess::Read, get_team_metrics,
                                    arg<std::uint32_t>("sinceDays"), arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
