#include "commands/dispatcher.h"

#include <memory>
#include <stdexcept>

#include "concurrency/parallel_indexes.h"
#include "platform/memory_release.h"

namespace tolv {

CommandTable::CommandTable(std::vector<CommandDef> commands) {
  for (auto& command : commands) {
    std::string name = command.name;
    if (!commands_.emplace(name, std::move(command)).second) {
      throw std::logic_error("Two commands are named " + name);
    }
  }
}

const CommandDef* CommandTable::find(const std::string& name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

Dispatcher::Dispatcher(AppState& state, AppHandle& app, BlockingPool& pool, const CommandTable& table)
    : context_{state, app, pool}, table_(table), memory_release_(std::make_shared<IdleMemoryRelease>()) {
  // Commands run on many pool threads at once, each spreading its work over at most
  // `parallel_worker_count()` threads: twice as many heaps keep those apart with room for the
  // commands beside them (as many alone made the threads of a wide diff wait on each other).
  platform::bound_thread_heaps(2 * parallel_worker_count());
}

bool Dispatcher::dispatch_command(Invocation invocation) {
  const CommandDef* command = table_.find(invocation.name);
  if (!command) return false;
  auto call = std::make_shared<Invocation>(std::move(invocation));
  auto release = memory_release_;
  release->job_started();
  context_.pool.spawn([command, call, context = context_, release]() mutable {
    {
      Reply reply = command->run(context, *call);
      if (call->respond) call->respond(std::move(reply));
    }
    release->job_finished();
  });
  return true;
}

}  // namespace tolv
