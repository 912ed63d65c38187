#pragma once
// The skeleton of a repository-bound Git command: the repository guard, the read side of
// git_state (and, for a change, the write lock or the network slot), the active path, then the
// work on the command's pool thread; Git-layer errors answer their display text. A command that
// waits on a remote holds no lock that reads need while it waits (see git/core/repo_guard.h).
#include <filesystem>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "commands/blocking_step.h"
#include "commands/command_context.h"
#include "git/core/bounded_transport.h"
#include "git/core/git_error.h"
#include "git/core/repo_guard.h"
#include "git/core/session.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

template <class T>
Result<T> git_answer(git::GitResult<T> outcome) {
  if (!outcome) return fail(outcome.error().text());
  return std::move(outcome.value());
}

// A success without a value answers JSON null.
inline Result<Json> git_null_answer(const git::GitStatus& outcome) {
  if (!outcome) return fail(outcome.error().text());
  return Json(nullptr);
}

enum class RepoAccess {
  Read,     // reads only
  Write,    // changes the repository
  // Changes it over the network with the network token's copy: refreshes the token first and
  // keeps only git_write_lock and open_lock while it works, so reads go on; a switch of the
  // project stops its transfers.
  Network,
};

inline constexpr const char* kRepositoryChanged = "Operation cancelled because the active repository changed";

// Runs `work(path)` (or `work(path, token)` for Network) under the command's locks.
template <class R, class Work>
Result<R> run_repo_command(CommandContext& ctx, const std::optional<std::string>& expected_repo, RepoAccess access,
                           Work&& work) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  std::optional<git::NetworkToken> token;
  if (access == RepoAccess::Network) token = guard->begin_network_operation();
  if (access != RepoAccess::Read) guard->begin_write();
  auto path = guard->repo_path();
  if (!path) return fail(path.error());
  std::optional<git::TransferStopScope> stop;
  if (access == RepoAccess::Network) {
    guard->release_for_network();
    stop.emplace(guard->network_stop(), kRepositoryChanged);
  }
  return run_blocking_step([&]() -> Result<R> {
    if constexpr (std::is_invocable_v<Work, const std::filesystem::path&, const std::optional<git::NetworkToken>&>) {
      return work(*path, token);
    } else {
      return work(*path);
    }
  });
}

// A command that reads the repository, then waits on a remote service: `read(path)` runs under
// the guard and the read side of git_state, `wait(read's value)` after both are let go.
template <class R, class Read, class Wait>
Result<R> run_remote_command(CommandContext& ctx, const std::optional<std::string>& expected_repo, Read&& read,
                             Wait&& wait) {
  using Local = std::invoke_result_t<Read, const std::filesystem::path&>;
  auto local = [&]() -> Local {
    auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
    if (!guard) return fail(guard.error());
    auto path = guard->repo_path();
    if (!path) return fail(path.error());
    return run_blocking_step([&] { return read(*path); });
  }();
  if (!local) return fail(local.error());
  return run_blocking_step([&]() -> Result<R> { return wait(std::move(local.value())); });
}

}  // namespace tolv
