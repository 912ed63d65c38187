/*
 * Ties a command to the repository it was asked for by comparing canonical paths under the switch
 * lock, then swaps that lock for narrower ones as the command advances. ensure_expected_repo
 * builds the guard, the begin_ methods add the write lock and the network stop flag, and
 * release_for_work lets the other locks go. begin_write returns nothing, so its failure is kept in
 * failure_ and comes out of repo_path or begin_network_write.
 */
#include "git/core/repo_guard.h"

#include <system_error>

#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv::git {
namespace {

// An error set by either check skips the disk lookup, which would otherwise overwrite it. The path
// must exist to resolve.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty()) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (holds_nul(path.native())) error = std::make_error_code(std::errc::invalid_argument);
  auto resolved = error ? std::filesystem::path() : std::filesystem::canonical(path, error);
  if (error) return fail(os_error_text(error));
  return resolved;
}

// Whether `expected` (canonical) still names the active repository.
Status<> check_active(const RepoHandles& state, const std::filesystem::path& expected) {
  auto active_path = state.git_state->read()->current_repo_path();
  if (!active_path) return fail("No repository is open");

  auto active = canonical_path(*active_path);
  if (!active) return fail("Could not resolve active repository: " + active.error());

  if (!same_canonical_path(expected, *active)) return fail(kRepositoryChangedMessage);
  return ok_unit;
}

}  // namespace

// Keeps a pointer to the handles, so they must outlive the guard.
RepoGuard::RepoGuard(std::unique_lock<FifoMutex> switch_lock, const RepoHandles& handles, std::filesystem::path expected,
                     BusyCommands::Slot busy)
    : switch_lock_(std::move(switch_lock)), handles_(&handles), expected_(std::move(expected)), busy_(std::move(busy)) {}

// The reference is good only until session_ is reset, by release_for_work or by a begin_write that
// has to wait.
const GitState& RepoGuard::session() {
  if (!session_) session_.emplace(handles_->git_state->read());
  return **session_;
}

Result<std::filesystem::path> RepoGuard::repo_path() {
  if (failure_) return fail(*failure_);
  auto path = session().current_repo_path();
  if (!path) return fail(kNoRepositoryLoaded);
  return std::move(*path);
}

std::optional<NetworkToken> RepoGuard::begin_network_operation() {
  // The refresh takes the write side of git_state and would deadlock against a read lock this
  // guard already holds.
  if (!session_) sync_network_token(*handles_);
  if (failure_) return std::nullopt;
  const GitState& git = session();
  // Kept so that begin_network_write can work without going back to git_state.
  network_stop_ = git.current_network_stop();
  write_mutex_ = git.write_lock_of(expected_);
  writes_ = git.writes;
  return git.current_network_token();
}

void RepoGuard::begin_write() {
  if (write_lock_.owns_lock() || failure_) return;
  if (!write_mutex_) write_mutex_ = session().write_lock_of(expected_);
  if (!writes_) writes_ = session().writes;
  // Trying never waits, so it respects the lock order even under the switch lock.
  write_lock_ = std::unique_lock(*write_mutex_, std::try_to_lock);
  if (!write_lock_.owns_lock()) {
    // Another writer has it: wait without holding up the readers or a switch.
    session_.reset();
    switch_lock_.unlock();
    write_lock_ = std::unique_lock(*write_mutex_);
    switch_lock_.lock();
    // The project may have been switched during the wait. On a mismatch the write lock stays held,
    // but no write is counted.
    if (auto still = check_active(*handles_, expected_); !still) failure_ = still.error();
  }
  if (!failure_) begin_counted_write();
}

void RepoGuard::begin_counted_write() {
  writing_ = writes_->begin(expected_);
  if (!writing_) {
    failure_ = kQuittingMessage;
    return;
  }
  marker_.emplace(expected_);
}

void RepoGuard::release_for_work() {
  session_.reset();
  if (switch_lock_.owns_lock()) switch_lock_.unlock();
}

Status<> RepoGuard::begin_network_write() {
  if (!write_mutex_ || !network_stop_) return fail("The network operation was not started");
  release_for_work();
  if (!write_lock_.owns_lock()) {
    // On success the mutex is already locked, so the unique_lock adopts it.
    if (!write_mutex_->lock_unless(*network_stop_)) return fail(kRepositoryChangedMessage);
    write_lock_ = std::unique_lock(*write_mutex_, std::adopt_lock);
  }
  // Also covers a write lock held from before, where nothing above looked at the flag.
  if (network_stop_->load()) return fail(kRepositoryChangedMessage);
  if (!writing_) begin_counted_write();
  if (failure_) return fail(*failure_);
  return ok_unit;
}

Result<RepoGuard> ensure_expected_repo(const RepoHandles& state, const std::optional<std::string>& expected_repo) {
  std::unique_lock switch_lock(*state.repo_switch_lock);
  if (!expected_repo) return fail("Repository identity is required for this operation");

  auto expected = canonical_path(*expected_repo);
  if (!expected) return fail("Expected repository is no longer available: " + expected.error());

  if (auto active = check_active(state, *expected); !active) return fail(active.error());
  const std::shared_ptr<BusyCommands> busy_commands = state.git_state->read()->busy_commands;
  auto busy = busy_commands->claim(*expected);
  if (!busy) return fail(std::move(busy.error()));
  return RepoGuard(std::move(switch_lock), state, std::move(*expected), std::move(*busy));
}

void sync_network_token(const RepoHandles& state) {
  auto git = state.git_state->write();
  // Calling an empty std::function throws, so a missing hosting_token counts as signed out. It
  // runs under the write lock and must not take git_state itself.
  if (auto token = state.hosting_token ? state.hosting_token() : std::nullopt) {
    git->set_network_token(token->provider, std::move(token->access_token));
  } else {
    git->clear_network_token();
  }
}

bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
      // A trailing separator iterates as an empty last part. Without it "/a/b/" gives "/", "a",
      // "b", the same as "/a/b".
      if (!part.empty()) parts.push_back(part.native());
    }
    return parts;
  };
  return components(a) == components(b);
}

}  // namespace tolv::git
