// The runner of repository commands: the guard first, then the refusal of bad arguments, then the
// locks of the command's access; and the hunk and line commands holding the write lock through it.
#include "commands/repo_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "project/project_switch.h"
#include "support/git_fixture.h"
#include "support/null_app.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Long enough for a command that does not wait to have answered many times over.
constexpr auto kNoAnswerYet = 200ms;
// A command that should answer at once but waits on a held lock is given up on after this.
constexpr auto kStuck = 20s;

struct RunnerRepo : ::testing::Test {
  TempRepo repo;
  AppState state = build_app_state();
  testing::NullAppHandle app;
  BlockingPool pool;
  CommandContext ctx{state, app, pool};

  void SetUp() override { ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root())); }
  std::optional<std::string> identity() const { return repo.root().string(); }
  FifoMutex& write_lock() { return *state.git_state->read()->git_write_lock; }

  // Dispatches through the real command table and waits for the answer.
  std::future<Reply> dispatch(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    args["expectedRepo"] = repo.root().string();
    Invocation call{name, std::move(args), [promise](Reply reply) { promise->set_value(std::move(reply)); }};
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(call))) << name;
    return answer;
  }

  Dispatcher dispatcher{state, app, pool, command_table()};
};

TEST_F(RunnerRepo, OnlyChangesWaitForTheWriteLock) {
  std::unique_lock held(write_lock());
  auto read = run_repo_command<std::string>(ctx, identity(), RepoAccess::Read, [](const fs::path& path) {
    return Result<std::string>(path.filename().string());
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "repo");
  auto project = run_repo_command<bool>(ctx, identity(), RepoAccess::Project, [] { return Result<bool>(true); });
  EXPECT_TRUE(project);

  std::atomic<bool> ran{false};
  auto change = std::async(std::launch::async, [&] {
    return run_repo_command<Json>(ctx, identity(), RepoAccess::Write, [&](const fs::path&) -> Result<Json> {
      ran = true;
      return Json(nullptr);
    });
  });
  EXPECT_EQ(change.wait_for(kNoAnswerYet), std::future_status::timeout);
  EXPECT_FALSE(ran);
  held.unlock();
  ASSERT_EQ(change.wait_for(kStuck), std::future_status::ready);
  EXPECT_TRUE(change.get());
  EXPECT_TRUE(ran);
  held.lock();

  // A network command transfers beside the writer; only its write turn waits.
  std::atomic<bool> transferred{false};
  std::atomic<bool> wrote{false};
  auto network = std::async(std::launch::async, [&] {
    return run_repo_command<Json>(ctx, identity(), RepoAccess::Network,
                                  [&](const fs::path&, const std::optional<git::NetworkToken>&,
                                      const git::WriteTurn& write_turn) -> Result<Json> {
                                    transferred = true;
                                    if (auto turn = write_turn(); !turn) return fail(turn.error().text());
                                    wrote = true;
                                    return Json(nullptr);
                                  });
  });
  while (!transferred) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(network.wait_for(kNoAnswerYet), std::future_status::timeout);
  EXPECT_FALSE(wrote);
  held.unlock();
  ASSERT_EQ(network.wait_for(kStuck), std::future_status::ready);
  EXPECT_TRUE(network.get());
  EXPECT_TRUE(wrote);
}

TEST_F(RunnerRepo, RefusalAnswersAfterTheGuardWithoutWaitingForLocks) {
  TempRepo other;
  std::unique_lock held(write_lock());
  std::atomic<bool> ran{false};
  auto work = [&](const fs::path&) -> Result<Json> {
    ran = true;
    return Json(nullptr);
  };
  auto stale = run_repo_command<Json>(ctx, other.root().string(), RepoAccess::Write, Refusal("bad argument"), work);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kRepositoryChanged);

  for (RepoAccess access : {RepoAccess::Read, RepoAccess::Write, RepoAccess::Network}) {
    auto refused = std::async(std::launch::async, [&] {
      return run_repo_command<Json>(ctx, identity(), access, Refusal("bad argument"), work);
    });
    const bool answered = refused.wait_for(kStuck) == std::future_status::ready;
    if (!answered) held.unlock();  // lets the waiting command end with the test
    ASSERT_TRUE(answered) << "access " << static_cast<int>(access) << " waited for the write lock";
    auto answer = refused.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "bad argument");
  }
  EXPECT_FALSE(ran);
}

TEST_F(RunnerRepo, AnEscapingExceptionAnswersAsText) {
  auto thrown = run_repo_command<Json>(ctx, identity(), RepoAccess::Read,
                                       [](const fs::path&) -> Result<Json> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "Task join error: boom");
  auto in_project = run_repo_command<Json>(ctx, identity(), RepoAccess::Project,
                                           []() -> Result<Json> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(in_project);
  EXPECT_EQ(in_project.error(), "Task join error: boom");
}

// The hunk and line commands change the index or the working file: none may run beside another
// writer.
TEST_F(RunnerRepo, HunkAndLineCommandsWaitForTheWriteLock) {
  const fs::path& root = repo.root();
  struct Case {
    const char* command;
    Json extra;
    const char* status_after;
  };
  const Case cases[] = {
      {"stage_hunk", {{"isStaged", false}}, "M  f.txt\n"},
      {"stage_lines", {{"isStaged", false}, {"lineIndices", {0, 1}}}, "M  f.txt\n"},
      {"discard_hunk", Json::object(), ""},
      {"discard_lines", {{"lineIndices", {0, 1}}}, ""},
  };
  write_file(root / "f.txt", "a\n");
  git_in(root, {"add", "f.txt"});
  git_in(root, {"commit", "-q", "-m", "f"});
  for (const Case& row : cases) {
    SCOPED_TRACE(row.command);
    write_file(root / "f.txt", "b\n");
    Reply diff = dispatch("get_working_diff", {{"staged", false}, {"path", "f.txt"}}).get();
    ASSERT_TRUE(diff.ok) << diff.text;
    Json args = row.extra;
    args["path"] = "f.txt";
    args["hunk"] = Json::parse(diff.text)[0]["hunks"][0];

    std::unique_lock held(write_lock());
    auto answer = dispatch(row.command, args);
    EXPECT_EQ(answer.wait_for(kNoAnswerYet), std::future_status::timeout);
    EXPECT_EQ(testing::status_porcelain(root), " M f.txt\n");
    held.unlock();
    ASSERT_EQ(answer.wait_for(kStuck), std::future_status::ready);
    Reply done = answer.get();
    EXPECT_TRUE(done.ok) << done.text;
    EXPECT_EQ(testing::status_porcelain(root), row.status_after);
    git_in(root, {"reset", "-q", "--hard"});
  }
}

// A writer queued behind another one while the user opens another project reads the active
// repository only once it has the write lock: it answers that the repository changed and leaves
// the repository it was sent for untouched.
TEST_F(RunnerRepo, AWriterQueuedThroughASwitchNeverRunsOnTheRepositoryLeft) {
  const fs::path& root = repo.root();
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"stage_files", {{"paths", {"new.txt"}}}},
      {"commit", {{"message", "queued"}, {"authorName", "T"}, {"authorEmail", "t@example.com"}}},
  };
  repo.commit_file("a.txt", "a\n", "first");
  write_file(root / "staged.txt", "s\n");
  git_in(root, {"add", "staged.txt"});
  write_file(root / "new.txt", "n\n");
  const std::string head = git_in(root, {"rev-parse", "HEAD"});
  for (const Case& row : cases) {
    SCOPED_TRACE(row.command);
    TempRepo other;
    ASSERT_TRUE(switch_project(state, app, root.string()));
    std::unique_lock held(write_lock());
    auto answer = dispatch(row.command, row.args);
    while (write_lock().queued() < 2) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(switch_project(state, app, other.root().string()));
    held.unlock();
    ASSERT_EQ(answer.wait_for(kStuck), std::future_status::ready);
    Reply done = answer.get();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.text, kRepositoryChanged);
    EXPECT_EQ(testing::status_porcelain(root), "A  staged.txt\n?? new.txt\n");
    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), head);
  }
}

}  // namespace
}  // namespace tolv
