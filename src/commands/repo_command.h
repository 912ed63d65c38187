#pragma once
// The one runner of every command bound to the open project, in named steps: the repository
// guard, the refusal of bad arguments, the locks the command's access asks for (`begin_access`),
// the active path, the refusal where a file libgit2 reads by itself is a FIFO or another special
// file (`refuse_special_places`), the packs kept open (`share_kept_packs`), git's lock of the
// index for a writer (`take_index_lock`, `finish_index_write`: held from before the work
// reads the index to its end, as git's writers hold it), then the work (still on the command's
// pool thread, an escaping exception answered as text). Only the project file commands keep the
// guard for their work; the others keep git_write_lock at most, so a command stuck in a read or
// waiting on a remote stops neither reads nor a project switch (see git/core/repo_guard.h).
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/command_context.h"
#include "commands/exception_answer.h"
#include "commands/git_answer.h"
#include "commands/repo_access.h"
#include "commands/repo_command_steps.h"
#include "git/core/bounded_transport.h"
#include "git/core/filter_attribute_mentions.h"
#include "git/core/filter_driver_run.h"
#include "git/core/filter_process.h"
#include "git/core/index_write_lock.h"
#include "git/core/repo_guard.h"
#include "git/core/session.h"
#include "git/core/write_turn.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

inline constexpr const char* kRepositoryChanged = git::kRepositoryChangedMessage;
// Answered by a command bound to the repository that was defined without its access.
inline constexpr const char* kNoRepoAccess = "This command was defined without its repository access";

// Why the arguments are refused, checked before the call; answered after the guard (a stale
// repository identity answers first) and before any lock is waited for.
using Refusal = std::optional<std::string>;
inline const Refusal kNoRefusal{};

// Runs `work(path)` (`work(path, token, write_turn)` for Network, `work()` for Project) under the
// locks of the access the command was defined with.
template <class R, class Work>
Result<R> run_repo_command(CommandContext& ctx, const std::optional<std::string>& expected_repo,
                           const Refusal& refusal, Work&& work) {
  if (!ctx.access) return fail(std::string(kNoRepoAccess));
  const RepoAccess access = *ctx.access;
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  if (refusal) return fail(*refusal);
  // The long-running filter drivers the work starts end with it; a driver's run that quitting
  // stops fails its file; the attributes files read to find the drivers are read once for it.
  const git::FilterProcessScope filter_processes;
  const git::FilterDriverStop driver_stop(ctx.state.git_state->read()->writes->closing());
  const git::FilterAttributeScope filter_attributes;
  if constexpr (std::is_invocable_v<Work>) {
    return run_catching_exceptions([&]() -> Result<R> { return work(); });
  } else {
    const std::optional<git::NetworkToken> token = begin_access(*guard, access);
    auto path = guard->repo_path();
    if (!path) return fail(path.error());
    guard->release_for_work();
    if (auto special = refuse_special_places(*path, access)) return fail(std::move(*special));
    share_kept_packs(ctx, *path);
    std::optional<git::TransferStopScope> stop;
    if (is_network(access)) stop.emplace(guard->network_stop(), kRepositoryChanged);
    // Declared before the index's lock: the index written as that lock ends gets git's mode too.
    std::optional<git::GitFolderModes> git_modes;
    hold_git_folder_modes(git_modes, *path, access);
    std::optional<git::IndexWriteLock> index_lock;
    if (access == RepoAccess::Write) {
      if (auto refused = take_index_lock(index_lock, *path, access)) return fail(std::move(*refused));
    }
    auto answer = run_catching_exceptions([&]() -> Result<R> {
      if constexpr (std::is_invocable_v<Work, const std::filesystem::path&, const std::optional<git::NetworkToken>&,
                                        const git::WriteTurn&>) {
        // A network operation that writes the index takes its lock with its turn to write.
        const git::WriteTurn write_turn = [&]() -> git::GitStatus {
          if (auto turn = guard->begin_network_write(); !turn) return fail(git::GitError::generic(turn.error()));
          if (auto refused = take_index_lock(index_lock, *path, access)) return fail(git::GitError::generic(*refused));
          return ok_unit;
        };
        return work(*path, token, write_turn);
      } else {
        return work(*path);
      }
    });
    return finish_index_write(index_lock, std::move(answer));
  }
}

template <class R, class Work>
Result<R> run_repo_command(CommandContext& ctx, const std::optional<std::string>& expected_repo, Work&& work) {
  return run_repo_command<R>(ctx, expected_repo, kNoRefusal, std::forward<Work>(work));
}

// A command that reads the repository, then waits on a remote service: `read(path)` runs under
// the command's access (Read), `wait(read's value)` once the guard and every lock are let go.
template <class R, class Read, class Wait>
Result<R> run_remote_command(CommandContext& ctx, const std::optional<std::string>& expected_repo, Read&& read,
                             Wait&& wait) {
  using Local = std::decay_t<decltype(read(std::filesystem::path()).value())>;
  auto local = run_repo_command<Local>(ctx, expected_repo, std::forward<Read>(read));
  if (!local) return fail(local.error());
  return run_catching_exceptions([&]() -> Result<R> { return wait(std::move(local.value())); });
}

}  // namespace tolv
