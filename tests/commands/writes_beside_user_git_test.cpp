// Suites: WritesBesideUserGit, IndexLockTakers
// The user's own git beside Tolv's writes: the user's staging (`git update-index --add`, a new
// entry, so that no file of the working tree stops a merge) run in a terminal while a Tolv write is
// at work (the moment Tolv first reads the index) is either refused, as git refuses a second
// writer while it holds `index.lock`, or kept: the repository ends as if the two had run one after
// the other (the write refusing the staging made first, where it would), never with the user's
// staging silently written over.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

#include "support/branch_files_repo.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"
#include "support/write_moment.h"

namespace tolv {
namespace beside_user_git {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::Moment;
using testing::RepoHost;
using testing::TempDir;
using testing::write_file;

// f/0..399 on base, topic and main; and a blob of the user's, for the user's staging.
class SharedRepo : public testing::BranchFilesRepo {
 public:
  SharedRepo() : BranchFilesRepo({400, 24}) {
    write_file(root() / ".git" / "user-blob", "the user's own file\n");
    user_blob = git_in(root(), {"hash-object", "-w", ".git/user-blob"});
  }
  std::string user_blob;
};

// HEAD, the last commits, the index, the working files by content, the stash and the branches.
std::string snapshot(const fs::path& repo) {
  std::string text = git_in(repo, {"rev-parse", "--symbolic-full-name", "HEAD"}) + "\n" +
                     git_in(repo, {"log", "-3", "--format=%T %s"}) + "\n" + git_in(repo, {"ls-files", "--stage"}) + "\n";
  std::istringstream listed(git_in(repo, {"ls-files", "--cached", "--others", "--exclude-standard", "--deduplicate"}));
  std::vector<std::string> args{"hash-object", "--"};
  for (std::string path; std::getline(listed, path);) {
    if (fs::is_regular_file(repo / path)) args.push_back(path);
  }
  text += git_in(repo, args) + "\nstash: " + git_in(repo, {"stash", "list", "--format=%s %T"}) + "\n" +
          git_in(repo, {"for-each-ref", "--format=%(refname) %(tree)"}) + "\n";
  for (const char* state : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
    if (fs::exists(repo / ".git" / state)) text += std::string(state) + "\n";
  }
  return text;
}

struct Writer {
  const char* name;
  const char* start_branch;
  std::function<void(const fs::path&, const SharedRepo&)> prepare;
  std::string cmd;
  std::function<Json(const fs::path&, const SharedRepo&)> args;
};

void modify_all(const fs::path& repo, const SharedRepo& r) { r.modify_all(repo); }
void stage_all(const fs::path& repo, const SharedRepo& r) { r.stage_all(repo); }
void stash_all(const fs::path& repo, const SharedRepo& r) { r.stash_all(repo); }
void long_hunk(const fs::path& repo, const SharedRepo& r) {
  std::string text = r.file_text(0, "base");
  for (int i = 0; i < 12000; ++i) text += "added line " + std::to_string(i) + "\n";
  write_file(repo / "f" / "0", text);
}
Json stash_top(const fs::path& repo, const SharedRepo&) { return SharedRepo::stash_top(repo); }
Json paths_args(const fs::path&, const SharedRepo& r) { return Json{{"paths", r.all_paths()}}; }

// Every writer that reads the index, works, then writes it.
std::vector<Writer> writers() {
  return {
      {"stage", "main", modify_all, "stage_files", paths_args},
      {"unstage", "main", stage_all, "unstage_files", paths_args},
      {"stage lines", "main", long_hunk, "stage_lines", nullptr},
      {"discard", "main", modify_all, "discard_changes", paths_args},
      {"commit", "main", stage_all, "commit", [](auto&, auto&) { return Json{{"message", "all of it"}}; }},
      {"checkout", "main", nullptr, "checkout_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }},
      {"merge", "main", nullptr, "merge_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }},
      {"cherry-pick", "main", nullptr, "cherry_pick_commit",
       [](auto&, const SharedRepo& r) { return Json{{"commitHash", r.topic}}; }},
      {"revert", "topic", nullptr, "revert_commit", [](auto&, const SharedRepo& r) { return Json{{"commitHash", r.topic}}; }},
      {"mixed reset", "topic", nullptr, "reset",
       [](auto&, const SharedRepo& r) { return Json{{"commit", r.base}, {"mode", "mixed"}}; }},
      {"hard reset", "topic", nullptr, "reset",
       [](auto&, const SharedRepo& r) { return Json{{"commit", r.base}, {"mode", "hard"}}; }},
      {"stash push", "main", modify_all, "stash_push",
       [](auto&, auto&) { return Json{{"message", "mine"}, {"includeUntracked", false}, {"includeIgnored", false}}; }},
      {"stash apply", "main", stash_all, "stash_apply", stash_top},
      {"stash pop", "main", stash_all, "stash_pop", stash_top},
      {"rebase step", "topic", nullptr, "interactive_rebase",
       [](auto&, const SharedRepo& r) {
         const Json todo = Json::array(
             {Json{{"action", "reword"}, {"commit_hash", r.topic}, {"message", "big change, reworded\n"}}});
         return Json{{"baseCommit", r.base}, {"operations", todo}, {"expectedBranch", "refs/heads/topic"},
                     {"expectedHead", r.topic}};
       }},
  };
}

// The user's staging of a new file whose content git has already.
bool user_add(const fs::path& repo, const SharedRepo& shared) {
  return git_try(repo, {"update-index", "--add", "--cacheinfo", "100644," + shared.user_blob + ",user.txt"});
}

class WritesBesideUserGit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pristine_ = std::make_unique<SharedRepo>(); }
  static void TearDownTestSuite() { pristine_.reset(); }

  fs::path prepared_copy(const Writer& writer, const std::string& name) {
    const fs::path to = pristine_->copy_on(work_.path() / name, writer.start_branch);
    if (writer.prepare) writer.prepare(to, *pristine_);
    return to;
  }

  Json args_for(RepoHost& host, const Writer& writer, const fs::path& repo) {
    Json args;
    if (writer.args) {
      args = writer.args(repo, *pristine_);
    } else {  // stage_lines: every changed line of the file's one hunk
      Json hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f/0"}}, repo)["ok"][0]["hunks"][0];
      Json lines = Json::array();
      for (std::size_t i = 0; i < hunk["lines"].size(); ++i) {
        if (hunk["lines"][i]["line_type"] != "context") lines.push_back(i);
      }
      args = Json{{"path", "f/0"}, {"hunk", hunk}, {"lineIndices", lines}, {"isStaged", false}};
    }
    args["expectedRepo"] = repo.string();
    return args;
  }

  struct Outcome {
    bool written;
    std::string repository;
    std::string then_added;  // the repository once the user's add ran after the write
  };

  // The repository after the write alone, with the user's add run before or after it.
  Outcome serial(const Writer& writer, const std::string& name, bool add_before) {
    const fs::path repo = prepared_copy(writer, name);
    if (add_before) EXPECT_TRUE(user_add(repo, *pristine_));
    bool written = false;
    {
      RepoHost host;
      EXPECT_TRUE(host.open(repo).contains("ok"));
      const Json done = host.client().await(host.client().send(writer.cmd, args_for(host, writer, repo)), 120s);
      written = done.contains("ok");
      // Only a staging made first may stop the write.
      EXPECT_TRUE(written || add_before) << name << ": " << done.dump().substr(0, 300);
    }
    Outcome outcome{written, snapshot(repo), ""};
    if (!add_before) {
      EXPECT_TRUE(user_add(repo, *pristine_));
      outcome.then_added = snapshot(repo);
    }
    return outcome;
  }

  void run(const Writer& writer) {
    SCOPED_TRACE(writer.name);
    const Outcome alone = serial(writer, std::string(writer.name) + " alone", false);
    const Outcome before = serial(writer, std::string(writer.name) + " add first", true);
    ASSERT_NE(alone.repository, alone.then_added) << "the user's add changed nothing";

    const fs::path repo = prepared_copy(writer, std::string(writer.name) + " race");
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    const Json args = args_for(host, writer, repo);
    // The moment the write first reads the index (through its copy, which is the index file
    // until the write replaces it): git's writers hold the lock from before then.
    testing::MomentWatch watch(repo, Moment{"the write's index read", false, "tolv-write-index", IN_OPEN, 1});
    bool added = false;
    watch.arm([&] { added = user_add(repo, *pristine_); });
    const Json done = host.client().await(host.client().send(writer.cmd, args), 120s);
    watch.join();
    ASSERT_TRUE(watch.fired()) << "the write never read the index";
    EXPECT_EQ(lock_files(repo), std::vector<fs::path>{});
    const bool written = done.contains("ok");
    const std::string found = snapshot(repo);
    if (!added) {
      EXPECT_TRUE(written) << done.dump().substr(0, 300);
      EXPECT_EQ(found, alone.repository) << "the user's add was refused, yet the repository is not the write's alone";
    } else if (written) {
      EXPECT_TRUE((before.written && found == before.repository) || found == alone.then_added)
          << "the user's add answered 0 and was written over";
    } else {
      EXPECT_TRUE(!before.written && found == before.repository)
          << "the write failed beside the user's add: " << done.dump().substr(0, 300);
    }
    std::cout << "[ row ] " << writer.name << ": the user's add " << (added ? "was kept" : "was refused")
              << ", the write " << (written ? "made" : "refused") << "\n";
  }

  static std::unique_ptr<SharedRepo> pristine_;
  TempDir work_;
};

std::unique_ptr<SharedRepo> WritesBesideUserGit::pristine_;

TEST_F(WritesBesideUserGit, EveryIndexWriterKeepsOrRefusesTheUsersAdd) {
  for (const Writer& writer : writers()) run(writer);
}

// The commands the page runs to show the repository, and the writes of references and
// configuration alone, never take the index's lock, as git's commands of the kind take none: a lock
// taken and let go is a change of the index to the page, which reloads the status for it (and with
// it runs the first of these again).
TEST(IndexLockTakers, CommandsThatWriteNoIndexNeverTakeIt) {
  testing::TempRepo repo;
  write_file(repo.root() / "a.txt", "a\n");
  git_in(repo.root(), {"add", "a.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "a"});
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, (repo.root() / ".git").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const struct {
    const char* name;
    Json args;
  } commands[] = {
      {"get_status", Json::object()},
      {"has_pending_rebase_recovery", Json::object()},
      {"bisect_status", Json::object()},
      {"create_branch", {{"branchName", "side"}}},
      {"rename_branch", {{"oldName", "side"}, {"newName", "other"}}},
      {"delete_branch", {{"branchName", "other"}, {"force", true}}},
      {"create_lightweight_tag", {{"name", "v1"}}},
      {"delete_tag", {{"name", "v1"}}},
      {"set_git_config", {{"key", "user.name"}, {"value", "Una User"}}},
      {"add_remote", {{"name", "origin"}, {"url", "https://example.invalid/r.git"}}},
  };
  for (const auto& command : commands) {
    const Json answer = host.call(command.name, command.args, repo.root());
    EXPECT_TRUE(answer.contains("ok")) << command.name << ": " << answer.dump();
    std::string touched;
    alignas(struct inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(events, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name == "index" || name == "index.lock") touched += name + " ";
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    EXPECT_EQ(touched, "") << command.name;
  }
  ::close(events);
}

}  // namespace beside_user_git
}  // namespace tolv
