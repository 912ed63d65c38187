/*
 * Tests the check a command makes before it touches the active repository. `ensure_expected_repo`
 * compares the folder the caller names with the session's active one, then fails with a message or
 * returns a guard that holds locks. The switch lock and a read lock on the session come with the
 * check, the repository's write lock comes with `begin_write`, and a network transfer holds none
 * of them after `release_for_work`. Assigning a failure to the result destroys the guard, which is
 * how these tests end a command. Blocking is observed from a second thread with short waits.
 */
#include "git/core/repo_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempRepo;

// Nobody signed in to a hosting service.
RepoHandles guard_state() {
  // Each call makes new locks and a new session, so no test sees another's state. The token source
  // answers with nothing, which makes a network operation's refresh empty the token slot.
  return RepoHandles{std::make_shared<RwLock<GitState>>(), std::make_shared<FifoMutex>(),
                     [] { return std::optional<NetworkToken>(); }};
}

// Reduces a check to one comparable string. The guard is a local, so a passed check gives its
// locks back before the return and checks can follow one another on one thread.
std::string guard_error(RepoHandles& state, const std::optional<std::string>& expected) {
  auto guard = ensure_expected_repo(state, expected);
  return guard ? std::string("<passed>") : guard.error();
}

// A writer of the session waits until the guard is dropped (which this does).
void expect_session_writer_waits_for(RepoHandles& state, Result<RepoGuard>& guard) {
  std::atomic<bool> written{false};
  // The write lock is asked for on another thread because the caller's guard holds the session's
  // read lock; on this thread the wait would never end.
  auto writer = std::async(std::launch::async, [&] {
    state.git_state->write()->clear_network_token();
    written = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written);
  // Replacing the result destroys the guard inside it. This must come before `writer.get()`, which
  // would otherwise wait for a writer that waits for this guard.
  guard = fail("dropped");
  writer.get();
  EXPECT_TRUE(written);
}

TEST(RepoGuard, MessagesInOrderOfPrecedence) {
  RepoHandles state = guard_state();
  TempRepo repo;
  TempDir other;

  // Nothing open: the missing identity still wins, then a missing expected folder.
  EXPECT_EQ(guard_error(state, std::nullopt), "Repository identity is required for this operation");
  EXPECT_EQ(guard_error(state, (other.path() / "gone").string()),
            "Expected repository is no longer available: No such file or directory (os error 2)");
  // An empty string counts as a named folder that can't be found, not as a missing identity.
  EXPECT_EQ(guard_error(state, ""),
            "Expected repository is no longer available: No such file or directory (os error 2)");
  EXPECT_EQ(guard_error(state, repo.root().string()), "No repository is open");

  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  EXPECT_EQ(guard_error(state, repo.root().string()), "<passed>");
  // The explicit length 2 keeps the NUL, at which a plain literal would end. Cut off there, this
  // path would be the active root and pass; it has to be refused instead.
  EXPECT_EQ(guard_error(state, repo.root().string() + std::string("\0x", 2)),
            "Expected repository is no longer available: Invalid argument (os error 22)");
  EXPECT_EQ(guard_error(state, other.path().string()), "Operation cancelled because the active repository changed");
  std::filesystem::create_directories(repo.root() / "sub");
  // A folder inside the active repository is no match: the check compares the folders themselves,
  // not the repositories they belong to.
  EXPECT_EQ(guard_error(state, (repo.root() / "sub").string()),
            "Operation cancelled because the active repository changed");

  // The active folder is deleted: naming it reports the expected side first.
  std::filesystem::remove_all(repo.root());
  EXPECT_EQ(guard_error(state, repo.root().string()),
            "Expected repository is no longer available: No such file or directory (os error 2)");
  EXPECT_EQ(guard_error(state, other.path().string()),
            "Could not resolve active repository: No such file or directory (os error 2)");
}

TEST(RepoGuard, SpellingsOfTheSameFolderPass) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  std::filesystem::create_directory_symlink(repo.root(), repo.dir() / "link");

  for (const std::string& spelling :
       {repo.root().string() + "/", repo.root().string() + "/./", (repo.dir() / "link").string(),
        (repo.root() / "sub" / "..").string()}) {
    // `sub/..` resolves only while `sub` exists, so the folder is made before the check; later
    // rounds find it there already.
    std::filesystem::create_directories(repo.root() / "sub");
    EXPECT_EQ(guard_error(state, spelling), "<passed>") << spelling;
  }
}

TEST(RepoGuard, HoldsSwitchLockAndSessionUntilDropped) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));

  {
    auto guard = ensure_expected_repo(state, repo.root().string());
    ASSERT_TRUE(guard);
    EXPECT_FALSE(state.repo_switch_lock->try_lock());
    auto path = guard->repo_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, repo.root());

    // A writer of the session waits for the command's blocking work to end.
    expect_session_writer_waits_for(state, guard);
  }
  EXPECT_TRUE(state.repo_switch_lock->try_lock());
  state.repo_switch_lock->unlock();

  // A failed check leaves no lock held.
  EXPECT_FALSE(ensure_expected_repo(state, std::nullopt));
  EXPECT_TRUE(state.repo_switch_lock->try_lock());
  state.repo_switch_lock->unlock();
}

TEST(RepoGuard, SecondCommandWaitsForTheFirst) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));

  auto first = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(first);
  std::atomic<bool> second_ran{false};
  auto second = std::async(std::launch::async, [&] {
    auto guard = ensure_expected_repo(state, repo.root().string());
    second_ran = true;
    return guard ? std::string("<passed>") : guard.error();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_ran);
  // The first command switches the session away, then ends; the second sees that state.
  state.git_state->read()->clear_active_repository();
  first = fail("done");
  EXPECT_EQ(second.get(), "No repository is open");
}

TEST(RepoGuard, NoRepositoryLoadedAfterTheCheck) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  auto guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  // The session is changed through `read()`, which can be shared with the guard's own read lock;
  // `write()` would wait for that guard on this very thread. `repo_path` looks at the session
  // again instead of repeating what the check found.
  state.git_state->read()->clear_active_repository();
  auto path = guard->repo_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "No repository loaded");
}

TEST(RepoGuard, NetworkOperationRefreshesTheTokenAndTakesNoLockOfItsOwn) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  state.git_state->read()->set_network_token(GitProvider::GitHub, "stale");

  auto guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  // Nobody is signed in: the refresh empties the slot.
  EXPECT_FALSE(guard->begin_network_operation());
  EXPECT_TRUE(guard->repo_path());
  const auto write_lock = state.git_state->read()->write_lock_of(std::filesystem::canonical(repo.root()));
  for (auto* lock : {state.git_state->read()->open_lock.get(), write_lock.get()}) {
    EXPECT_TRUE(lock->try_lock());
    lock->unlock();
  }
  // The guard has to go before the next check. In an assignment the right side runs first, so
  // `ensure_expected_repo` would wait for the switch lock that the old guard still holds.
  guard = fail("done");

  // Signed in: the operation gets a copy of the current token.
  state.hosting_token = [] { return std::optional<NetworkToken>(NetworkToken{GitProvider::GitLab, "fresh"}); };
  guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  auto token = guard->begin_network_operation();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->provider, GitProvider::GitLab);
  EXPECT_EQ(token->access_token, "fresh");
}

TEST(RepoGuard, WriteHoldsSessionThenWriteLockUntilDropped) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  auto write_lock = state.git_state->read()->write_lock_of(std::filesystem::canonical(repo.root()));

  auto guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  EXPECT_TRUE(write_lock->try_lock());  // not taken by the check itself
  write_lock->unlock();
  guard->begin_write();
  guard->begin_write();  // a second call keeps the lock it has
  EXPECT_FALSE(write_lock->try_lock());
  auto path = guard->repo_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, repo.root());

  // The session stays read-locked while the write lock is held.
  expect_session_writer_waits_for(state, guard);
  EXPECT_TRUE(write_lock->try_lock());
  write_lock->unlock();
  EXPECT_TRUE(state.repo_switch_lock->try_lock());
  state.repo_switch_lock->unlock();
}

TEST(RepoGuard, AWriterWaitsForTheWriteLockWithoutHoldingUpReads) {
  RepoHandles state = guard_state();
  TempRepo repo;
  TempRepo other;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  auto write_lock = state.git_state->read()->write_lock_of(std::filesystem::canonical(repo.root()));

  // The switched round comes last because it leaves the other repository active, while the
  // unswitched round needs `repo` to be.
  for (bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "switched meanwhile" : "same repository");
    write_lock->lock();  // a network operation at work
    auto writer = std::async(std::launch::async, [&] {
      auto guard = ensure_expected_repo(state, repo.root().string());
      if (!guard) return guard.error();
      // The outcome of this call isn't read here. A switch made during its wait shows in
      // `repo_path`, which then gives the error text instead of the folder.
      guard->begin_write();
      auto path = guard->repo_path();
      return path ? path->string() : path.error();
    });
    // Gives the writer time to pass its own check and reach the write lock. In the switched round
    // a late check would fail with the same message, without the wait ever being tried.
    std::this_thread::sleep_for(100ms);
    // Reads (and a switch) pass while the writer waits.
    EXPECT_EQ(guard_error(state, repo.root().string()), "<passed>");
    if (switched) ASSERT_TRUE(state.git_state->read()->open_active_repository(other.root()));
    EXPECT_EQ(writer.wait_for(0ms), std::future_status::timeout);
    write_lock->unlock();
    EXPECT_EQ(writer.get(),
              switched ? "Operation cancelled because the active repository changed" : repo.root().string());
  }
}

TEST(RepoGuard, ANetworkOperationTransfersHoldingNothingAndWaitsForWritersBeforeItWrites) {
  RepoHandles state = guard_state();
  TempRepo repo;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));
  auto write_lock = state.git_state->read()->write_lock_of(std::filesystem::canonical(repo.root()));

  auto guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  guard->begin_network_operation();
  ASSERT_TRUE(guard->repo_path());
  guard->release_for_work();

  // While it transfers, other commands, writers and the session's writers pass.
  EXPECT_EQ(guard_error(state, repo.root().string()), "<passed>");
  // This `try_lock` is also the setup for the next step: the lock stays taken, playing the writer
  // at work until the unlock below.
  EXPECT_TRUE(write_lock->try_lock());
  EXPECT_TRUE(state.repo_switch_lock->try_lock());
  state.repo_switch_lock->unlock();
  { auto writer = state.git_state->write(); }

  // Its writing step waits for the writer at work, then holds the lock until the guard goes.
  auto writing = std::async(std::launch::async, [&] { return bool(guard->begin_network_write()); });
  EXPECT_EQ(writing.wait_for(100ms), std::future_status::timeout);
  write_lock->unlock();
  EXPECT_TRUE(writing.get());
  EXPECT_FALSE(write_lock->try_lock());
  // The lock was asked for on the other thread and is released on this one, so it must not be
  // bound to the thread that took it.
  guard = fail("done");
  EXPECT_TRUE(write_lock->try_lock());
  write_lock->unlock();
}

TEST(RepoGuard, ASwitchNeverWaitsForANetworkOperationAndRefusesItsWritingStep) {
  RepoHandles state = guard_state();
  TempRepo repo;
  TempRepo other;
  ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root()));

  auto guard = ensure_expected_repo(state, repo.root().string());
  ASSERT_TRUE(guard);
  guard->begin_network_operation();
  ASSERT_TRUE(guard->repo_path());
  guard->release_for_work();
  // Taken before the switch and kept, so that the flag checked afterwards is this operation's own
  // and not the one made for the next operation.
  auto stop = guard->network_stop();
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->load());

  {
    std::lock_guard switching(*state.repo_switch_lock);
    // This thread can get the session's write lock only because `release_for_work` gave up the
    // guard's read lock.
    ASSERT_TRUE(state.git_state->write()->open_active_repository(other.root()));
  }
  EXPECT_TRUE(stop->load());
  auto refused = guard->begin_network_write();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Operation cancelled because the active repository changed");
  guard = fail("stopped");
  // The next operation starts with a fresh flag.
  EXPECT_FALSE(state.git_state->read()->current_network_stop()->load());
}

}  // namespace
}  // namespace tolv::git
