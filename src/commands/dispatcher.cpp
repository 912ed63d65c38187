#include "commands/dispatcher.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stdexcept>

#include "concurrency/parallel_indexes.h"
#include "git/core/kept_packs.h"
#include "git/history/kept_graph_walk.h"
#include "platform/memory_release.h"
#include "project/project_switch.h"

namespace tolv {
namespace {

constexpr std::string_view kGraphPageCommand = "get_commit_graph";

void drop_graph_commit_texts(const std::shared_ptr<RwLock<git::GitState>>& git_state) {
  const auto kept_walk = git_state->read()->graph_walk;
  git::drop_kept_commit_texts(*kept_walk);
}

}  // namespace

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
    : context_{state, app, pool},
      table_(table),
      memory_release_(std::make_shared<IdleMemoryRelease>(std::chrono::seconds(2), [git_state = state.git_state] {
        // Quiet: what was kept for the next page of the graph goes too, and the packs kept open.
        drop_graph_commit_texts(git_state);
        git::drop_kept_packs(*git_state->read()->kept_packs);
        platform::release_free_memory();
      })) {
  // Commands run on many pool threads at once, each spreading its work over at most
  // `parallel_worker_count()` threads: twice as many heaps keep those apart with room for the
  // commands beside them (as many alone made the threads of a wide diff wait on each other).
  platform::bound_thread_heaps(2 * parallel_worker_count());
}

bool Dispatcher::dispatch_command(Invocation invocation) {
  const CommandDef* command = table_.find(invocation.name);
  if (!command) return false;
  auto call = std::make_shared<Invocation>(std::move(invocation));
  const std::shared_ptr<std::atomic<std::uint64_t>> epoch = context_.state.change_epoch;
  std::optional<std::string> shared_key;
  if (command->access == RepoAccess::Read) {
    shared_key = SharedReads::key_of(call->name, *call, epoch->load());
    if (shared_key && shared_reads_->join(*shared_key, call->respond)) return true;
  } else {
    epoch->fetch_add(1);
  }
  // The commit texts the graph's walk kept serve pages asked one after another: any other command
  // lets them go at once (the graph view opening beside the status, a commit shown between pages).
  if (call->name != kGraphPageCommand) drop_graph_commit_texts(context_.state.git_state);
  auto release = memory_release_;
  CommandContext context = context_;
  if (command->takes_switch_ticket) context.switch_ticket = draw_switch_ticket(*context_.state.repo_generation);
  release->job_started();
  context_.pool.spawn([command, call, context, release, shared_key, reads = shared_reads_, epoch]() mutable {
    {
      Reply reply = command->run(context, *call);
      if (shared_key) {
        for (Responder& joiner : reads->finish(*shared_key)) {
          if (joiner) joiner(reply);
        }
      } else {
        epoch->fetch_add(1);  // before the answer, so a read asked after it starts anew
      }
      if (call->respond) call->respond(std::move(reply));
    }
    release->job_finished();
  });
  return true;
}

}  // namespace tolv
