#pragma once
// A command: its name, its argument keys and the one pipeline every command runs:
// decode the arguments in order, run the body, encode the answer.
#include <exception>
#include <functional>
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
};

template <class R>
Reply encode_reply(const Result<R>& outcome) {
  if (!outcome) return Reply{false, outcome.error()};
  try {
    auto text = encode_answer(outcome.value());
    if (!text) return Reply{false, text.error()};
    return Reply{true, std::move(text.value())};
  } catch (const JsonEncodeError& error) {
    return Reply{false, error.what()};
  }
}

// Declares a command whose body takes the context and the decoded arguments, in order,
// and answers Result<R> for any R that `to_json` can write.
template <class Body, class... T>
CommandDef define_command(std::string name, Body body, Arg<T>... args) {
  std::vector<std::string> keys{args.key...};
  auto run = [name, body, args...](CommandContext& context, const Invocation& call) -> Reply {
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
  return CommandDef{std::move(name), std::move(keys), std::move(run)};
}

}  // namespace tolv
