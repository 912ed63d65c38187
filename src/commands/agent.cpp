// The agent command: one turn of model calls and local tool calls.
#include "commands/command_families.h"
#include "ai/agent_turn.h"

namespace tolv {
namespace {

// Hands over the assistant slot unlocked and without calling ensure_ai_bridge first, unlike the
// chat commands, so agent_turn has to deal with an empty slot itself.
Result<std::string> agent_chat(CommandContext& ctx, std::string message, std::string expected_repo,
                               std::optional<std::vector<Json>> history) {
  const AgentTurnState state{ctx.state, *ctx.state.file_service, *ctx.state.ai_bridge};
  return agent_turn(state, ctx.app, AgentTurnRequest{std::move(message), std::move(expected_repo), std::move(history)});
}

}  // namespace

void add_agent_commands(std::vector<CommandDef>& commands) {
  // "expectedRepo" is required here, so a call without it ends in an ArgError; "history" may be
  // missing or null.
  commands.push_back(define_command("agent_chat", agent_chat, arg<std::string>("message"),
                                    arg<std::string>("expectedRepo"), arg<std::optional<std::vector<Json>>>("history")));
}

}  // namespace tolv
