// Suites: RunnerRepo, PullBesideWriters, NetworkTurnThroughASwitch, AccessKinds
// The runner of repository commands: the guard first, then the refusal of bad arguments, then the
// locks of the command's access; and the hunk and line commands holding the write lock through it.
#include "commands/repo_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "project/project_switch.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/null_app.h"
#include "support/remote_fixture.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "support/bounded_wait.h"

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

// Dispatches through the real command table; the future holds the answer.
std::future<Reply> dispatch_on(Dispatcher& dispatcher, const std::string& name, Json args, const fs::path& repo) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  args["expectedRepo"] = repo.string();
  Invocation call{name, std::move(args), [promise](Reply reply) { promise->set_value(std::move(reply)); }};
  EXPECT_TRUE(dispatcher.dispatch_command(std::move(call))) << name;
  return answer;
}

// A host with `work` open whose write lock the test holds; `queue` sends a command and returns
// once it waits in line behind the test.
struct HeldWriteTurn {
  explicit HeldWriteTurn(const fs::path& work) : work(work) {
    EXPECT_TRUE(switch_project(state, app, work.string()));
    write_lock = state.git_state->read()->write_lock_of(fs::canonical(work));
    held = std::unique_lock(*write_lock);
  }
  std::future<Reply> queue(const std::string& command) {
    auto answer = dispatch_on(dispatcher, command, Json::object(), work);
    EXPECT_TRUE(testing::wait_until([&] { return write_lock->queued() >= 2; }, command + " queues behind the test"));
    return answer;
  }

  fs::path work;
  AppState state = build_app_state();
  testing::NullAppHandle app;
  BlockingPool pool;
  Dispatcher dispatcher{state, app, pool, command_table()};
  std::shared_ptr<FifoMutex> write_lock;
  std::unique_lock<FifoMutex> held;
};

struct RunnerRepo : ::testing::Test {
  TempRepo repo;
  AppState state = build_app_state();
  testing::NullAppHandle app;
  BlockingPool pool;
  CommandContext ctx{state, app, pool};
  CommandContext reading{state, app, pool, RepoAccess::Read};
  CommandContext writing{state, app, pool, RepoAccess::Write};
  CommandContext networking{state, app, pool, RepoAccess::Network};
  CommandContext in_project{state, app, pool, RepoAccess::Project};
  CommandContext& with(RepoAccess access) {
    switch (access) {
      case RepoAccess::Project: return in_project;
      case RepoAccess::Read: return reading;
      case RepoAccess::Write: return writing;
      case RepoAccess::Network: return networking;
      default: break;
    }
    return ctx;
  }

  void SetUp() override { ASSERT_TRUE(state.git_state->read()->open_active_repository(repo.root())); }
  std::optional<std::string> identity() const { return repo.root().string(); }
  FifoMutex& write_lock() { return *repo_write_lock; }

  std::shared_ptr<FifoMutex> repo_write_lock = state.git_state->read()->write_lock_of(fs::canonical(repo.root()));

  std::future<Reply> dispatch(const std::string& name, Json args) {
    return dispatch_on(dispatcher, name, std::move(args), repo.root());
  }

  Dispatcher dispatcher{state, app, pool, command_table()};
};

TEST_F(RunnerRepo, OnlyChangesWaitForTheWriteLock) {
  std::unique_lock held(write_lock());
  auto read = run_repo_command<std::string>(reading, identity(), [](const fs::path& path) {
    return Result<std::string>(path.filename().string());
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "repo");
  auto project = run_repo_command<bool>(in_project, identity(), [] { return Result<bool>(true); });
  EXPECT_TRUE(project);

  std::atomic<bool> ran{false};
  auto change = std::async(std::launch::async, [&] {
    return run_repo_command<Json>(writing, identity(), [&](const fs::path&) -> Result<Json> {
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
    return run_repo_command<Json>(networking, identity(),
                                  [&](const fs::path&, const std::optional<git::NetworkToken>&,
                                      const git::WriteTurn& write_turn) -> Result<Json> {
                                    transferred = true;
                                    if (auto turn = write_turn(); !turn) return fail(turn.error().text());
                                    wrote = true;
                                    return Json(nullptr);
                                  });
  });
  ASSERT_TRUE(testing::wait_until([&] { return transferred.load(); }, "the transfer runs"));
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
  auto stale = run_repo_command<Json>(writing, other.root().string(), Refusal("bad argument"), work);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kRepositoryChanged);

  for (RepoAccess access : {RepoAccess::Read, RepoAccess::Write, RepoAccess::Network}) {
    auto refused = std::async(std::launch::async, [&] {
      return run_repo_command<Json>(with(access), identity(), Refusal("bad argument"), work);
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
  auto thrown = run_repo_command<Json>(reading, identity(),
                                       [](const fs::path&) -> Result<Json> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "Task join error: boom");
  auto project = run_repo_command<Json>(in_project, identity(),
                                        []() -> Result<Json> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error(), "Task join error: boom");
}

// A command bound to the repository but defined without its access is refused before any work.
TEST_F(RunnerRepo, AnUnstatedAccessIsRefused) {
  std::atomic<bool> ran{false};
  auto answer = run_repo_command<Json>(ctx, identity(), [&](const fs::path&) -> Result<Json> {
    ran = true;
    return Json(nullptr);
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNoRepoAccess);
  EXPECT_FALSE(ran);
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
    ASSERT_TRUE(testing::wait_until([&] { return write_lock().queued() >= 2; }, std::string(row.command) + " queues behind the test"));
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

// A pull transfers beside other writers; its integration waits for the writer at work and starts
// from HEAD as it is then: a commit made meanwhile is merged with, and a branch checked out
// meanwhile gets nothing merged into it. An upstream that is a local branch needs no transfer:
// the pull goes straight to its turn, and the check of the branch comes after that turn too.
TEST(PullBesideWriters, IntegratesFromHeadAsItIsOnceItHasTheWriteLock) {
  for (bool local_upstream : {false, true}) {
    for (bool checkout : {false, true}) {
      SCOPED_TRACE(std::string(local_upstream ? "local upstream, " : "upstream on origin, ") +
                   (checkout ? "another branch checked out" : "a commit made"));
      testing::RemoteFixture fx;
      const fs::path& work = fx.work();
      std::string upstream_tip;
      if (local_upstream) {
        git_in(work, {"checkout", "-q", "-b", "up"});
        upstream_tip = testing::RemoteFixture::commit(work, "up.txt", "u\n", "Upstream");
        git_in(work, {"checkout", "-q", "main"});
        git_in(work, {"config", "branch.main.remote", "."});
        git_in(work, {"config", "branch.main.merge", "refs/heads/up"});
      } else {
        auto upstream = fx.make_clone("upstream");
        upstream_tip = testing::RemoteFixture::commit(upstream, "up.txt", "u\n", "Upstream");
        git_in(upstream, {"push", "-q", "origin", "main"});
      }

      HeldWriteTurn turn(work);
      // The transfer is over once the pull queues for the lock.
      auto answer = turn.queue("pull");
      std::string local;
      if (checkout) {
        git_in(work, {"checkout", "-q", "-b", "side"});
      } else {
        local = testing::RemoteFixture::commit(work, "local.txt", "l\n", "Local");
      }
      const std::string head = git_in(work, {"rev-parse", "HEAD"});
      turn.held.unlock();
      ASSERT_EQ(answer.wait_for(kStuck), std::future_status::ready);
      const Reply reply = answer.get();
      if (checkout) {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, "The current branch changed while the pull was fetching; nothing was merged. Pull again.");
        EXPECT_EQ(git_in(work, {"rev-parse", "HEAD"}), head);
      } else {
        EXPECT_TRUE(reply.ok) << reply.text;
        EXPECT_EQ(git_in(work, {"rev-parse", "HEAD^1"}), local);
        EXPECT_EQ(git_in(work, {"rev-parse", "HEAD^2"}), upstream_tip);
      }
    }
  }
}

// A switch of the project reaches a network command waiting for its write turn at once: it
// answers that the repository changed while the writer ahead of it still holds the lock, and
// writes nothing once the lock frees.
TEST(NetworkTurnThroughASwitch, AFetchOrPullWaitingForItsTurnAnswersAtOnce) {
  for (const char* command : {"fetch", "pull"}) {
    SCOPED_TRACE(command);
    testing::RemoteFixture fx;
    const fs::path& work = fx.work();
    auto upstream = fx.make_clone("upstream");
    testing::RemoteFixture::commit(upstream, "up.txt", "u\n", "Upstream");
    git_in(upstream, {"push", "-q", "origin", "main"});
    const std::string tracked = git_in(work, {"rev-parse", "origin/main"});
    const std::string head = git_in(work, {"rev-parse", "HEAD"});
    TempRepo other;

    HeldWriteTurn turn(work);
    auto answer = turn.queue(command);
    ASSERT_TRUE(switch_project(turn.state, turn.app, other.root().string()));
    // Still held: an answer now can only come from the switch.
    ASSERT_EQ(answer.wait_for(kStuck), std::future_status::ready);
    const Reply reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, kRepositoryChanged);
    // Its place in the line is given up: the lock goes to the next writer.
    turn.held.unlock();
    EXPECT_TRUE(turn.write_lock->try_lock());
    turn.write_lock->unlock();
    EXPECT_EQ(git_in(work, {"rev-parse", "origin/main"}), tracked);
    EXPECT_EQ(git_in(work, {"rev-parse", "HEAD"}), head);
  }
}

// How each command meets the open repository: no guard at all, the guard kept for its work
// (Project), or the runner's Read, Write or Network; Remote reads under the guard and then waits
// on a remote service holding nothing.
// Act: reads, then acts outside the repository (a remote service, a terminal); never shared.
enum class Kind { None, Project, Read, Write, WriteRefs, Network, NetworkWrite, Remote, Act };

const std::map<std::string, Kind>& access_kinds() {
  static const std::map<std::string, Kind> kinds{
      // Not bound to the open repository.
      {"agent_chat", Kind::None}, {"check_ai_backend", Kind::None}, {"complete_chat", Kind::None},
      {"process_message", Kind::None}, {"stream_chat", Kind::None}, {"start_oauth_login", Kind::None},
      {"complete_oauth_login", Kind::None}, {"get_auth_status", Kind::None}, {"logout", Kind::None},
      {"get_auth_providers", Kind::None}, {"configure_oauth_provider", Kind::None},
      {"get_auth_diagnostics", Kind::None}, {"start_customer_sign_in", Kind::None},
      {"poll_customer_sign_in", Kind::None}, {"cancel_customer_sign_in", Kind::None},
      {"customer_session_status", Kind::None}, {"customer_account_status", Kind::None},
      {"sign_out_customer", Kind::None}, {"list_mcp_tools", Kind::None}, {"list_mcp_server_tools", Kind::None},
      {"get_mcp_tool_count", Kind::None}, {"call_mcp_tool", Kind::None}, {"list_mcp_resources", Kind::None},
      {"read_mcp_resource", Kind::None}, {"get_mcp_server_info", Kind::None},
      {"get_mcp_connection_info", Kind::None}, {"is_mcp_connected", Kind::None},
      {"disconnect_mcp_server", Kind::None}, {"initialize_project", Kind::None}, {"close_project", Kind::None},
      {"unwatch_project", Kind::None}, {"clone_repository", Kind::None}, {"init_repository", Kind::None},
      {"pick_folder", Kind::None}, {"init_repo_manager", Kind::None}, {"check_release_update", Kind::None},
      {"download_release_update", Kind::None}, {"send_update_heartbeat", Kind::None},
      // The project's files.
      {"list_files", Kind::Project}, {"read_file", Kind::Project}, {"write_file", Kind::Project},
      {"analyze_project", Kind::Project},
      // Reading the repository.
      {"get_team_metrics", Kind::Read}, {"get_commit_graph", Kind::Read}, {"get_branches", Kind::Read},
      {"get_status", Kind::Read}, {"search_files", Kind::Read}, {"get_untracked_files", Kind::Read},
      {"get_git_config", Kind::Read},
      {"list_git_config", Kind::Read}, {"get_diff", Kind::Read}, {"get_ref_diff", Kind::Read},
      {"get_working_diff", Kind::Read}, {"show_commit", Kind::Read}, {"verify_commit_signature", Kind::Read},
      {"get_reflog", Kind::Read}, {"get_blame", Kind::Read}, {"read_file_at_commit", Kind::Read},
      {"list_tags", Kind::Read}, {"get_conflict_contents", Kind::Read}, {"get_rebase_todo", Kind::Read},
      {"get_upstream_rebase_point", Kind::Read}, {"list_remotes", Kind::Read}, {"stash_list", Kind::Read},
      {"list_submodules", Kind::Read}, {"list_worktrees", Kind::Read}, {"open_external_terminal", Kind::Act},
      // Changing it.
      {"checkout_branch", Kind::Write}, {"set_branch_upstream", Kind::WriteRefs}, {"create_branch", Kind::WriteRefs},
      {"create_branch_at", Kind::WriteRefs}, {"rename_branch", Kind::WriteRefs}, {"delete_branch", Kind::WriteRefs},
      {"checkout_commit", Kind::Write}, {"reset", Kind::Write}, {"reset_to_parent", Kind::Write},
      {"stage_files", Kind::Write}, {"unstage_files", Kind::Write}, {"ignore_untracked_path", Kind::WriteRefs},
      {"commit", Kind::Write}, {"discard_changes", Kind::Write}, {"set_git_config", Kind::WriteRefs},
      {"unset_git_config", Kind::WriteRefs}, {"stage_hunk", Kind::Write}, {"stage_lines", Kind::Write},
      {"discard_hunk", Kind::Write}, {"discard_lines", Kind::Write}, {"create_lightweight_tag", Kind::WriteRefs},
      {"create_annotated_tag", Kind::WriteRefs}, {"delete_tag", Kind::WriteRefs}, {"merge_branch", Kind::Write},
      {"cherry_pick_commit", Kind::Write}, {"revert_commit", Kind::Write}, {"resolve_conflict_side", Kind::Write},
      {"bisect_status", Kind::WriteRefs}, {"bisect_start", Kind::Write}, {"bisect_mark", Kind::Write},
      {"bisect_skip", Kind::Write}, {"bisect_reset", Kind::Write}, {"interactive_rebase", Kind::Write},
      {"continue_conflict_operation", Kind::Write}, {"abort_conflict_operation", Kind::Write},
      {"has_pending_rebase_recovery", Kind::WriteRefs}, {"add_remote", Kind::WriteRefs}, {"remove_remote", Kind::WriteRefs},
      {"rename_remote", Kind::WriteRefs}, {"set_remote_url", Kind::WriteRefs}, {"set_remote_push_url", Kind::WriteRefs},
      {"stash_push", Kind::Write}, {"stash_pop", Kind::Write}, {"stash_apply", Kind::Write},
      {"stash_drop", Kind::WriteRefs}, {"stash_branch", Kind::Write}, {"submodule_remove", Kind::Write},
      {"create_worktree", Kind::WriteRefs}, {"remove_worktree", Kind::WriteRefs}, {"set_worktree_lock", Kind::WriteRefs},
      // Over the network.
      {"fetch", Kind::Network}, {"pull", Kind::NetworkWrite}, {"push", Kind::Network}, {"push_tag", Kind::Network},
      {"push_tags", Kind::Network}, {"delete_remote_tag", Kind::Network}, {"delete_remote_branch", Kind::Network},
      {"submodule_add", Kind::NetworkWrite}, {"submodule_update", Kind::NetworkWrite},
      // Asking a remote service about the repository.
      {"get_repo_info", Kind::Remote}, {"get_issues", Kind::Remote}, {"create_issue", Kind::Act},
      {"get_pull_requests", Kind::Remote}, {"create_pull_request", Kind::Act},
      {"merge_pull_request", Kind::Act}, {"run_in_terminal", Kind::Act},
  };
  return kinds;
}

// Every command is defined with the access its kind asks for (a remote-service command reads), and
// exactly the repository-bound kinds take the page's repository (the agent gets it from its
// caller and passes it to the tools it runs).
TEST(AccessKinds, EveryCommandIsDefinedWithItsKind) {
  auto defined_as = [](Kind kind) -> std::optional<RepoAccess> {
    switch (kind) {
      case Kind::None: return std::nullopt;
      case Kind::Project: return RepoAccess::Project;
      case Kind::Read:
      case Kind::Remote: return RepoAccess::Read;
      case Kind::Act: return RepoAccess::ReadThenAct;
      case Kind::Write: return RepoAccess::Write;
      case Kind::WriteRefs: return RepoAccess::WriteRefs;
      case Kind::Network: return RepoAccess::Network;
      case Kind::NetworkWrite: return RepoAccess::NetworkWrite;
    }
    return std::nullopt;
  };
  std::string unstated, stale, misdefined, identity_mismatch;
  for (const auto& name : command_table().names()) {
    const auto kind = access_kinds().find(name);
    if (kind == access_kinds().end()) {
      unstated += name + " ";
      continue;
    }
    const CommandDef& command = *command_table().find(name);
    if (command.access != defined_as(kind->second)) misdefined += name + " ";
    const bool takes_repository =
        std::find(command.keys.begin(), command.keys.end(), "expectedRepo") != command.keys.end();
    if (takes_repository != command.access.has_value() && name != "agent_chat") identity_mismatch += name + " ";
  }
  for (const auto& [name, kind] : access_kinds()) {
    if (!command_table().find(name)) stale += name + " ";
  }
  EXPECT_EQ(unstated, "") << "commands with no stated kind";
  EXPECT_EQ(stale, "") << "kinds of commands the table lacks";
  EXPECT_EQ(misdefined, "") << "commands defined with another access than their kind";
  EXPECT_EQ(identity_mismatch, "") << "access and expectedRepo disagree";
  EXPECT_EQ(command_table().find("stash_pop")->access, RepoAccess::Write);
}

// Arguments that pass each repository command's own checks, so it reaches the runner's locks
// (most then fail in the work, on names that do not exist); `{head}`, `{hunk}` and `{worktree}` are
// filled in.
Json lock_probe_args(const std::string& name, const std::string& head, const Json& hunk, const fs::path& worktree) {
  static const std::map<std::string, Json> args{
      {"get_team_metrics", {{"sinceDays", 1}}},
      {"list_files", {{"directory", ""}}},
      {"read_file", {{"path", "a.txt"}}},
      {"write_file", {{"path", "w.txt"}, {"content", "w\n"}}},
      {"search_files", {{"query", "a"}, {"caseSensitive", false}, {"includeIgnored", false}}},
      {"checkout_branch", {{"branchName", "nowhere"}}},
      {"set_branch_upstream", {{"branchName", "nowhere"}}},
      {"create_branch", {{"branchName", "probe"}}},
      {"create_branch_at", {{"branchName", "probe-at"}, {"commitHash", "{head}"}}},
      {"rename_branch", {{"oldName", "nowhere"}, {"newName", "elsewhere"}}},
      {"delete_branch", {{"branchName", "nowhere"}, {"force", false}}},
      {"checkout_commit", {{"hash", "nowhere"}}},
      {"reset", {{"commit", "nowhere"}}},
      {"get_untracked_files", {{"directory", ""}}},
      {"stage_files", {{"paths", {"b.txt"}}}},
      {"unstage_files", {{"paths", {"b.txt"}}}},
      {"ignore_untracked_path", {{"path", "nowhere.txt"}, {"isDirectory", false}}},
      {"commit", {{"message", "probe"}, {"authorName", "T"}, {"authorEmail", "t@example.com"}}},
      {"discard_changes", {{"paths", {"nowhere.txt"}}}},
      {"set_git_config", {{"key", "tolv.probe"}, {"value", "1"}}},
      {"unset_git_config", {{"key", "tolv.probe"}}},
      {"get_git_config", {{"key", "core.bare"}}},
      {"get_diff", {{"from", "{head}"}, {"to", "{head}"}}},
      {"get_ref_diff", {{"fromRef", "HEAD"}, {"toRef", "HEAD"}}},
      {"get_working_diff", {{"staged", false}}},
      {"stage_hunk", {{"path", "a.txt"}, {"hunk", "{hunk}"}, {"isStaged", true}}},
      {"stage_lines", {{"path", "a.txt"}, {"hunk", "{hunk}"}, {"lineIndices", {0}}, {"isStaged", true}}},
      {"discard_hunk", {{"path", "nowhere.txt"}, {"hunk", "{hunk}"}}},
      {"discard_lines", {{"path", "nowhere.txt"}, {"hunk", "{hunk}"}, {"lineIndices", {0}}}},
      {"show_commit", {{"commitHash", "{head}"}}},
      {"verify_commit_signature", {{"commitHash", "{head}"}}},
      {"get_blame", {{"path", "a.txt"}}},
      {"read_file_at_commit", {{"path", "a.txt"}, {"commitHash", "{head}"}}},
      {"create_lightweight_tag", {{"name", "probe-light"}}},
      {"create_annotated_tag", {{"name", "probe-annotated"}, {"message", "m"}}},
      {"delete_tag", {{"name", "nowhere"}}},
      {"merge_branch", {{"branchName", "nowhere"}}},
      {"cherry_pick_commit", {{"commitHash", "nowhere"}}},
      {"revert_commit", {{"commitHash", "nowhere"}}},
      {"get_conflict_contents", {{"path", "a.txt"}}},
      {"resolve_conflict_side", {{"path", "nowhere.txt"}, {"side", "ours"}}},
      {"bisect_start", {{"badRef", "nowhere"}, {"goodRef", "nowhere"}}},
      {"bisect_mark", {{"good", true}}},
      {"get_rebase_todo", {{"baseCommit", "{head}"}}},
      {"interactive_rebase",
       {{"baseCommit", "nowhere"}, {"operations", Json::array()}, {"expectedBranch", "nowhere"},
        {"expectedHead", "{head}"}}},
      {"fetch", {{"remoteName", "origin"}}},
      {"push", {{"remoteName", "origin"}, {"refspec", "refs/heads/main:refs/heads/main"}}},
      {"push_tag", {{"name", "probe-tag"}, {"remoteName", "origin"}}},
      {"push_tags", {{"remoteName", "origin"}}},
      {"delete_remote_tag", {{"name", "probe-tag"}, {"remoteName", "origin"}}},
      {"delete_remote_branch", {{"remoteRef", "refs/remotes/origin/gone"}}},
      {"add_remote", {{"name", "probe"}, {"url", "https://127.0.0.1/probe.git"}}},
      {"remove_remote", {{"name", "nowhere"}}},
      {"rename_remote", {{"oldName", "nowhere"}, {"newName", "elsewhere"}}},
      {"set_remote_url", {{"name", "nowhere"}, {"url", "https://127.0.0.1/probe.git"}}},
      {"set_remote_push_url", {{"name", "nowhere"}}},
      {"stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}},
      {"stash_pop", {{"index", 0}, {"stashOid", "0000000000000000000000000000000000000000"}}},
      {"stash_apply", {{"index", 0}, {"stashOid", "0000000000000000000000000000000000000000"}}},
      {"stash_drop", {{"index", 0}, {"stashOid", "0000000000000000000000000000000000000000"}}},
      {"stash_branch",
       {{"index", 0}, {"stashOid", "0000000000000000000000000000000000000000"}, {"branchName", "from-stash"}}},
      {"submodule_add", {{"url", "replaced by the peer's"}, {"path", "added"}}},
      {"submodule_remove", {{"path", "nowhere"}}},
      {"submodule_update", {{"init", true}}},
      {"create_worktree", {{"name", "probe-worktree"}, {"path", "{worktree}"}, {"branchName", "probe-worktree"}}},
      {"remove_worktree", {{"name", "nowhere"}}},
      {"set_worktree_lock", {{"name", "nowhere"}, {"locked", true}}},
      {"get_issues", {{"stateFilter", "open"}}},
      {"create_issue", {{"title", "t"}, {"body", "b"}, {"labels", Json::array()}}},
      {"get_pull_requests", {{"stateFilter", "open"}}},
      {"create_pull_request", {{"title", "t"}, {"body", "b"}, {"head", "main"}, {"base", "main"}}},
      {"merge_pull_request", {{"number", 1}, {"method", "merge"}}},
      {"run_in_terminal", {{"command", "true"}}},
  };
  const auto found = args.find(name);
  Json filled = found == args.end() ? Json::object() : found->second;
  for (auto& [key, value] : filled.items()) {
    if (value == "{head}") value = head;
    if (value == "{hunk}") value = hunk;
    if (value == "{worktree}") value = worktree.string();
  }
  return filled;
}

// Every repository command, by the access it is defined with, against the real locks: with the
// repository's write lock held, Project and Read commands answer, and each Write command queues on
// that lock and does nothing until it is let go; each Network command reaches its (silent) peer
// holding neither the switch lock nor (unless it writes files as it transfers) the write lock, and a
// switch of the project stops it.
TEST_F(RunnerRepo, EveryRepositoryCommandMeetsTheLocksOfItsAccess) {
  const fs::path& root = repo.root();
  const std::string head = repo.commit_file("a.txt", "a\n", "first");
  git_in(root, {"branch", "-M", "main"});
  write_file(root / "b.txt", "b\n");
  write_file(root / "a.txt", "a\nchanged\n");
  ASSERT_TRUE(switch_project(state, app, root.string()));
  Reply diff = dispatch("get_working_diff", {{"staged", false}, {"path", "a.txt"}}).get();
  ASSERT_TRUE(diff.ok) << diff.text;
  const Json hunk = Json::parse(diff.text)[0]["hunks"][0];
  // The external terminal is a program that exits at once.
  const char* terminal = std::getenv("TERMINAL");
  const std::optional<std::string> saved_terminal = terminal ? std::optional<std::string>(terminal) : std::nullopt;
  ::setenv("TERMINAL", "true", 1);
  struct RestoreTerminal {
    const std::optional<std::string>& saved;
    ~RestoreTerminal() { saved ? ::setenv("TERMINAL", saved->c_str(), 1) : ::unsetenv("TERMINAL"); }
  } restore{saved_terminal};

  std::vector<std::string> readers, writers, networks;
  for (const auto& name : command_table().names()) {
    const auto access = command_table().find(name)->access;
    if (!access) continue;
    if (*access == RepoAccess::Write || *access == RepoAccess::WriteRefs) {
      writers.push_back(name);
    } else if (is_network(*access)) {
      networks.push_back(name);
    } else {
      readers.push_back(name);
    }
  }
  ASSERT_FALSE(writers.empty());
  ASSERT_FALSE(networks.empty());

  std::unique_lock held(write_lock());
  std::vector<std::future<Reply>> reads;
  for (const auto& name : readers) reads.push_back(dispatch(name, lock_probe_args(name, head, hunk, repo.dir() / "probe-worktree")));
  for (std::size_t i = 0; i < readers.size(); ++i) {
    EXPECT_EQ(reads[i].wait_for(kStuck), std::future_status::ready) << readers[i] << " waited for the write lock";
  }
  for (const auto& name : writers) {
    SCOPED_TRACE(name);
    auto answer = dispatch(name, lock_probe_args(name, head, hunk, repo.dir() / "probe-worktree"));
    // Queued behind the held lock, or answered without waiting for it.
    const auto give_up = std::chrono::steady_clock::now() + kStuck;
    while (write_lock().queued() < 2 && answer.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
    }
    const bool answered = answer.wait_for(0ms) == std::future_status::ready;
    EXPECT_FALSE(answered) << "answered beside the writer: " << (answered ? answer.get().text : "");
    EXPECT_EQ(write_lock().queued(), answered ? 1u : 2u);
    held.unlock();
    if (!answered) {
      EXPECT_EQ(answer.wait_for(kStuck), std::future_status::ready);
    }
    held.lock();
  }
  held.unlock();

  git_in(root, {"checkout", "-q", "-f", "main"});
  testing::SilentServer server;
  git_in(root, {"remote", "add", "origin", server.origin() + "/r.git"});
  git_in(root, {"config", "branch.main.remote", "origin"});
  git_in(root, {"config", "branch.main.merge", "refs/heads/main"});
  git_in(root, {"tag", "probe-tag"});
  git_in(root, {"update-ref", "refs/remotes/origin/gone", head});
  // A submodule that was never cloned here, whose URL is the silent peer.
  TempRepo module;
  module.commit_file("m.txt", "m\n", "module");
  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", module.root().string(), "module"});
  git_in(root, {"commit", "-q", "-m", "module"});
  git_in(root, {"submodule", "deinit", "-q", "-f", "module"});
  fs::remove_all(root / ".git" / "modules" / "module");
  git_in(root, {"config", "-f", ".gitmodules", "submodule.module.url", server.origin() + "/module.git"});
  // This takes its write turn before it transfers, since it writes files while it does.
  const std::set<std::string> write_while_transferring{"submodule_add"};
  for (const auto& name : networks) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(switch_project(state, app, root.string()));
    Json args = lock_probe_args(name, head, hunk, repo.dir() / "probe-worktree");
    if (args.contains("url")) args["url"] = server.origin() + "/added.git";
    const int accepted = server.accepted();
    auto answer = dispatch(name, args);
    const auto give_up = std::chrono::steady_clock::now() + kStuck;
    while (server.accepted() == accepted && answer.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
    }
    const bool answered = answer.wait_for(0ms) == std::future_status::ready;
    ASSERT_FALSE(answered) << "never reached the server: " << answer.get().text;
    ASSERT_GT(server.accepted(), accepted) << "never reached the server";
    // Waiting on the server, it holds no switch lock, and the write lock only while it writes.
    {
      std::unique_lock switching(*state.repo_switch_lock, std::try_to_lock);
      EXPECT_TRUE(switching.owns_lock());
      std::unique_lock writing_lock(write_lock(), std::try_to_lock);
      EXPECT_EQ(writing_lock.owns_lock(), !write_while_transferring.contains(name));
    }
    TempRepo other;
    ASSERT_TRUE(switch_project(state, app, other.root().string()));
    ASSERT_EQ(answer.wait_for(kStuck), std::future_status::ready);
    Reply stopped = answer.get();
    EXPECT_FALSE(stopped.ok);
    EXPECT_NE(stopped.text.find(kRepositoryChanged), std::string::npos) << stopped.text;
  }

  // A submodule cloned here that lacks the commit the index records: the update fetches it
  // holding no lock, as fetch transfers.
  TempRepo cloned;
  cloned.commit_file("c.txt", "c\n", "one");
  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", cloned.root().string(), "cloned"});
  git_in(root, {"commit", "-q", "-m", "cloned"});
  const std::string later = cloned.commit_file("c.txt", "c2\n", "two");
  git_in(root, {"update-index", "--cacheinfo", "160000," + later + ",cloned"});
  git_in(root / "cloned", {"remote", "set-url", "origin", server.origin() + "/cloned.git"});
  ASSERT_TRUE(switch_project(state, app, root.string()));
  const int accepted = server.accepted();
  auto update = dispatch("submodule_update", {{"path", "cloned"}, {"init", true}});
  ASSERT_TRUE(testing::wait_until(
      [&] { return server.accepted() > accepted || update.wait_for(0ms) == std::future_status::ready; },
      "the submodule update reaches the server or answers", kStuck));
  ASSERT_GT(server.accepted(), accepted) << "answered without reaching the server: " << update.get().text;
  {
    std::unique_lock writing_lock(write_lock(), std::try_to_lock);
    EXPECT_TRUE(writing_lock.owns_lock()) << "the submodule's transfer holds the write lock";
  }
  TempRepo other;
  ASSERT_TRUE(switch_project(state, app, other.root().string()));
  ASSERT_EQ(update.wait_for(kStuck), std::future_status::ready);
  const Reply stopped = update.get();
  EXPECT_NE(stopped.text.find(kRepositoryChanged), std::string::npos) << stopped.text;
}

// A submodule cloned here for the first time from a peer over HTTP: its transfer holds no write
// lock (a writer of the repository answers while the pack is held back), the clone made under the
// turn downloads nothing more, and the submodule ends as git's own update leaves it.
TEST_F(RunnerRepo, AFirstSubmoduleCloneTransfersWithoutTheWriteLock) {
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a\n", "first");
  TempRepo module;
  module.commit_file("m.txt", "m\n", "module");
  git_in(module.root(), {"tag", "-a", "v1", "-m", "v1"});
  const std::string recorded = module.commit_file("m.txt", "m2\n", "second");
  const std::string tip = module.commit_file("m.txt", "m3\n", "third");
  testing::TempDir served;
  git_in(served.path(), {"clone", "-q", "--bare", module.root().string(), "module.git"});
  testing::GitHttpServer server(served.path());
  git_in(root, {"submodule", "add", "-q", server.url("module.git"), "module"});
  git_in(root, {"update-index", "--cacheinfo", "160000," + recorded + ",module"});
  git_in(root, {"commit", "-q", "-m", "module"});
  git_in(root, {"submodule", "deinit", "-q", "-f", "module"});
  fs::remove_all(root / ".git" / "modules" / "module");
  write_file(root / "a.txt", "a\nchanged\n");
  ASSERT_TRUE(switch_project(state, app, root.string()));

  server.hold_next_pack();
  auto update = dispatch("submodule_update", {{"path", "module"}, {"init", true}});
  ASSERT_TRUE(server.wait_pack_held(kStuck)) << "the update never asked for the pack";
  {
    std::unique_lock writing_lock(write_lock(), std::try_to_lock);
    EXPECT_TRUE(writing_lock.owns_lock()) << "the first clone's transfer holds the write lock";
  }
  auto stage = dispatch("stage_files", {{"paths", {"a.txt"}}});
  EXPECT_EQ(stage.wait_for(kStuck), std::future_status::ready) << "a writer waited for the transfer";
  server.hold_next_pack();  // a second transfer under the turn would wait here
  server.release_pack();
  ASSERT_EQ(update.wait_for(kStuck), std::future_status::ready) << "the clone under the turn transferred again";
  const Reply updated = update.get();
  ASSERT_TRUE(updated.ok) << updated.text;
  EXPECT_EQ(updated.text, Json("module → " + recorded.substr(0, 7)).dump());
  ASSERT_TRUE(stage.get().ok);
  EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "a.txt");

  const fs::path sub = root / "module";
  EXPECT_EQ(git_in(sub, {"rev-parse", "HEAD"}), recorded);
  EXPECT_EQ(git_in(sub, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(sub, {"rev-parse", "refs/remotes/origin/main"}), tip);
  EXPECT_EQ(git_in(sub, {"rev-parse", "v1^{commit}"}), git_in(module.root(), {"rev-parse", "v1^{commit}"}));
  EXPECT_EQ(git_in(sub, {"rev-parse", "--absolute-git-dir"}), fs::canonical(root / ".git" / "modules" / "module").string());
  EXPECT_EQ(git_in(sub, {"fsck", "--no-dangling"}), "");
  EXPECT_EQ(git_in(root, {"config", "submodule.module.url"}), server.url("module.git"));
  EXPECT_EQ(git_in(root, {"submodule", "status"}).substr(0, 40), recorded);  // no "-" or "+" before it
  for (const auto& entry : fs::directory_iterator(root / ".git")) {
    EXPECT_EQ(entry.path().filename().string().find("tolv-submodule-clone"), std::string::npos) << entry.path();
  }
  server.release_pack();
}

}  // namespace
}  // namespace tolv
