#pragma once
// A command: its name, its argument keys and the one pipeline every command runs:
// decode the arguments in order, run the body, encode the answer.
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/answer_encoding.h"
#include "commands/answer_release.h"
#include "commands/args.h"
#include "commands/command_context.h"
#include "platform/invocation.h"
#include "json/to_json.h"
#include "util/result.h"

namespace tolv {

struct CommandDef {
  std::string name;
  std::vector<std::string> keys;
  std::function<Reply(CommandContext&, const Invocation&)> run;
  std::optional<RepoAccess> access = std::nullopt;  // set for the commands bound to the open repository
  // Opens, switches and closes: their ticket is drawn in the order the requests arrive, not the
  // order their pool threads happen to start, so that the latest request is the one applied.
  bool takes_switch_ticket = false;
};

// The answer may take over texts the value holds (`encode_answer_parts`).
template <class R>
Reply encode_reply(Result<R>& outcome) {
  if (!outcome) return Reply{false, outcome.error()};
  try {
    auto parts = encode_answer_parts(outcome.value());
    if (!parts) return Reply{false, parts.error()};
    Reply reply{true, std::move(parts->front())};
    reply.more.assign(std::make_move_iterator(parts->begin() + 1), std::make_move_iterator(parts->end()));
    return reply;
  } catch (const JsonEncodeError& error) {
    return Reply{false, error.what()};
  }
}

// Declares a command whose body takes the context and the decoded arguments, in order,
// and answers Result<R> for any R that `to_json` can write. `access`, for a command bound to the
// open repository, reaches the runner through the context.
template <class Body, class... T>
CommandDef define_command(std::string name, std::optional<RepoAccess> access, Body body, Arg<T>... args) {
  std::vector<std::string> keys{args.key...};
  auto run = [name, access, body, args...](CommandContext& shared, const Invocation& call) -> Reply {
    CommandContext context{shared.state, shared.app, shared.pool, access, shared.switch_ticket};
    try {
      // Braced initialisation decodes left to right; the first failure stops the rest.
      std::tuple<T...> values{decode_arg<T>(name, args, call.payload)...};
      return std::apply(
          [&](auto&&... decoded) {
            auto outcome = body(context, std::move(decoded)...);
            Reply reply = encode_reply(outcome);
            release_answer_value(context.pool, std::move(outcome));
            return reply;
          },
          std::move(values));
    } catch (const ArgError& error) {
      return Reply{false, error.what()};
    } catch (const ArgRefused& error) {
      return Reply{false, error.what()};
    } catch (const std::exception& error) {
      return Reply{false, error.what()};
    }
  };
  return CommandDef{std::move(name), std::move(keys), std::move(run), access};
}

// `command`, its switch ticket drawn when its request arrives.
inline CommandDef taking_switch_ticket(CommandDef command) {
  command.takes_switch_ticket = true;
  return command;
}

// A command not bound to the open repository.
template <class Body, class... T>
CommandDef define_command(std::string name, Body body, Arg<T>... args) {
  return define_command(std::move(name), std::nullopt, std::move(body), std::move(args)...);
}

}  // namespace tolv
