#pragma once
// Routes named commands to their tasks on the blocking pool; never blocks the caller.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/command.h"
#include "commands/idle_memory_release.h"
#include "commands/shared_reads.h"
#include "platform/invocation.h"

namespace tolv {

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandDef> commands);
  const CommandDef* find(const std::string& name) const;
  std::size_t size() const { return commands_.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandDef> commands_;
};

// Every command this build has, built once.
const CommandTable& command_table();

class Dispatcher {
 public:
  Dispatcher(AppState& state, AppHandle& app, BlockingPool& pool, const CommandTable& table = command_table());

  // True: the command's task has started (or the invocation joined an identical read in flight,
  // commands/shared_reads.h) and will answer through the invocation's responder.
  // False: the name is unknown and the invocation was released unanswered.
  bool dispatch_command(Invocation invocation);

 private:
  CommandContext context_;
  const CommandTable& table_;
  // Shared with running jobs, which may end after the dispatcher.
  std::shared_ptr<IdleMemoryRelease> memory_release_;
  std::shared_ptr<SharedReads> shared_reads_ = std::make_shared<SharedReads>();
};

}  // namespace tolv
