// The writes that take files from commits, from a peer or from a submodule's history pass the
// filter drivers as git's own do: on twins, Tolv's pull, rebase, cherry-pick, revert, conflict
// side, submodule update and clone against git's, comparing the working files' bytes, the blobs
// stored and git's status.
#include <gtest/gtest.h>

#include <functional>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/rot_driver_repo.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tolv {
namespace driven_writes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_view;
using testing::RepoHost;
using testing::Rot;
using testing::RotRepo;
using testing::Twin;
using testing::write_file;

// The rot13 repository with a peer: "origin", a bare repository on disk holding "other" as its
// main, which main follows; main has a commit of its own on the notes.
class RotRepoWithPeer : public RotRepo {
 public:
  explicit RotRepoWithPeer(Rot rot) : RotRepo(rot), origin_(peer_.path() / "origin.git") {
    git_in(peer_.path(), {"init", "-q", "--bare", origin_.string()});
    git_in(root(), {"remote", "add", "origin", origin_.string()});
    git_in(root(), {"push", "-q", "origin", "other:main"});
    git_in(root(), {"fetch", "-q", "origin"});
    git_in(root(), {"branch", "-q", "--set-upstream-to", "origin/main", "main"});
  }
  const fs::path& origin() const { return origin_; }

 private:
  testing::TempDir peer_;
  fs::path origin_;
};

const auto commit_notes = [](const fs::path& root) {
  write_file(root / "my notes.txt", "Some notes\nand more\n");
  git_in(root, {"commit", "-q", "-am", "Notes"});
};


std::vector<testing::TwinWrite> writes() {
  const auto rev = [](const fs::path& root, const char* name) { return git_in(root, {"rev-parse", name}); };
  return {
      {"pull, merging", commit_notes, "pull", [](auto&) { return Json{{"rebase", false}}; },
       {"pull", "-q", "--no-rebase", "--no-edit"}},
      {"pull, rebasing", commit_notes, "pull", [](auto&) { return Json{{"rebase", true}}; }, {"pull", "-q", "--rebase"}},
      {"pull, fast-forward", [](const fs::path&) {}, "pull", [](auto&) { return Json::object(); },
       {"pull", "-q", "--no-rebase"}},
      {"cherry-pick", commit_notes, "cherry_pick_commit",
       [rev](const fs::path& root) { return Json{{"commitHash", rev(root, "other")}}; }, {"cherry-pick", "other"}},
      {"revert",
       [](const fs::path& root) {
         commit_notes(root);
         git_in(root, {"merge", "-q", "--no-edit", "other"});
       },
       "revert_commit", [rev](const fs::path& root) { return Json{{"commitHash", rev(root, "other")}}; },
       {"revert", "--no-edit", "other"}},
      // other's commit picked onto main, its message reworded.
      {"interactive rebase",
       [](const fs::path& root) {
         commit_notes(root);
         git_in(root, {"checkout", "-q", "other"});
       },
       "interactive_rebase",
       [rev](const fs::path& root) {
         const Json todo =
             Json::array({Json{{"action", "reword"}, {"commit_hash", rev(root, "other")}, {"message", "Other, reworded\n"}}});
         return Json{{"baseCommit", rev(root, "main~1")}, {"ontoCommit", rev(root, "main")}, {"operations", todo},
                     {"expectedBranch", "refs/heads/other"}, {"expectedHead", rev(root, "other")}};
       },
       {"rebase", "-q", "main"}},
      {"checkout of a commit", [](const fs::path&) {}, "checkout_commit",
       [rev](const fs::path& root) { return Json{{"hash", rev(root, "other")}}; }, {"checkout", "-q", "--detach", "other"}},
      // s.txt in conflict after a merge; their side taken.
      {"their side of a conflict",
       [](const fs::path& root) {
         write_file(root / "s.txt", "Our secret\n");
         git_in(root, {"commit", "-q", "-am", "Ours"});
         EXPECT_FALSE(testing::git_try(root, {"merge", "-q", "other"}));
       },
       "resolve_conflict_side", [](auto&) { return Json{{"path", "s.txt"}, {"side", "theirs"}}; },
       // Taking a side stages it: git's checkout of it leaves that to `git add`.
       {"checkout", "--theirs", "--", "s.txt"}, {"add", "s.txt"}},
  };
}

void expect_writes_as_git(Rot rot) {
  const RotRepoWithPeer base(rot);
  testing::expect_writes_as_git(base.root(), writes());
}

TEST(DrivenWrites, WritesFromCommitsPassOneShotDriversAsGitsDo) { expect_writes_as_git(Rot::Commands); }

TEST(DrivenWrites, WritesFromCommitsPassALongRunningDriverAsGitsDo) { expect_writes_as_git(Rot::Process); }

// A superproject whose submodule "sub" is the rot13 repository, its driver set in the submodule's
// own configuration alone; the superproject's entry moves to "other", and the update checks it out.
TEST(DrivenWrites, SubmoduleUpdateWritesThroughTheSubmodulesDriver) {
  for (Rot rot : {Rot::Commands, Rot::Process}) {
    SCOPED_TRACE(rot == Rot::Commands ? "one-shot" : "long-running");
    const RotRepo module(rot);
    testing::TempRepo super;
    git_in(super.root(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", module.root().string(), "sub"});
    const fs::path sub = super.root() / "sub";
    testing::configure_rot_driver(sub, rot);
    git_in(sub, {"checkout", "-q", "-f", "main"});
    git_in(super.root(), {"commit", "-q", "-am", "Sub at main"});
    git_in(sub, {"checkout", "-q", "other"});
    git_in(super.root(), {"commit", "-q", "-am", "Sub at other"});
    git_in(sub, {"checkout", "-q", "main"});

    const Twin twin(super.root());
    git_in(twin.root(), {"submodule", "update", "-q"});
    RepoHost host;
    ASSERT_TRUE(host.open(super.root()).contains("ok"));
    const Json answer = host.call("submodule_update", {{"path", "sub"}}, super.root());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(testing::read_text(sub / "n.txt"), "New secret\n");
    EXPECT_EQ(git_view(sub), git_view(twin.root() / "sub"));
    EXPECT_EQ(git_view(super.root()), git_view(twin.root()));
  }
}

// A home whose global configuration alone defines the rot13 driver, and the environment of a
// host or a git run under it.
class DriverHome {
 public:
  DriverHome() {
    write_file(home() / "rot13.sh", testing::kRotScript);
    const std::string rot = "sh '" + (home() / "rot13.sh").string() + "' %f";
    write_file(home() / ".gitconfig", "[filter \"rot\"]\n\tclean = " + rot + "\n\tsmudge = " + rot + "\n\trequired = true\n");
  }
  fs::path home() const { return dir_.path() / "home"; }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home().string()}, {"XDG_CONFIG_HOME", (home() / "config").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }
  // git in `root` under this home; what it printed.
  std::string git(const fs::path& root, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-C", root.string(), "-c", "protocol.file.allow=always"});
    const testing::RunResult run = testing::run_process("/usr/bin/git", args, "", env());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out + run.err;
  }
  // What git says of the repository at `root` under this home: without the driver, status would
  // clean no file.
  std::string view(const fs::path& root) const {
    std::string text = git(root, {"ls-files", "-s"}) + git(root, {"rev-parse", "HEAD^{tree}"}) +
                       git(root, {"status", "--porcelain=v1", "-uall"});
    for (const char* name : {"s.txt", "my notes.txt", "README.md", ".gitattributes"}) {
      text += std::string(name) + ": " + testing::read_text(root / name) + "\n";
    }
    return text;
  }

 private:
  testing::TempDir dir_;
};

// A repository whose ".gitattributes" names a driver only the user's global configuration
// defines: the clone writes its files through it, as `git clone` does.
TEST(DrivenWrites, CloneWritesThroughADriverOfTheUsersConfiguration) {
  const RotRepo source(Rot::Commands);
  const DriverHome home;
  testing::TempDir dir;
  const fs::path bare = dir.path() / "project.git";
  git_in(dir.path(), {"clone", "-q", "--bare", source.root().string(), bare.string()});

  const fs::path by_git = dir.path() / "by-git";
  fs::create_directories(by_git);
  home.git(by_git, {"clone", "-q", bare.string(), "project"});
  const fs::path by_tolv = dir.path() / "by-tolv";
  fs::create_directories(by_tolv);
  {
    testing::CommandHostClient host(home.env());
    const Json answer = host.call("clone_repository", {{"url", bare.string()}, {"destination", by_tolv.string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  }
  EXPECT_EQ(testing::read_text(by_tolv / "project" / "s.txt"), "Hello secret\n");
  EXPECT_EQ(home.view(by_tolv / "project"), home.view(by_git / "project"));
}

// A submodule cloned by its first update, its driver defined in the user's global configuration.
TEST(DrivenWrites, ASubmodulesFirstCloneWritesThroughADriverOfTheUsersConfiguration) {
  const RotRepo module(Rot::Commands);
  const DriverHome home;
  testing::TempRepo super;
  home.git(super.root(), {"submodule", "add", "-q", module.root().string(), "sub"});
  git_in(super.root(), {"commit", "-q", "-m", "Sub"});
  testing::TempDir dir;
  const fs::path clone = dir.path() / "clone";
  git_in(dir.path(), {"clone", "-q", super.root().string(), clone.string()});
  const Twin twin(clone);
  home.git(twin.root(), {"submodule", "update", "-q", "--init"});

  {
    testing::CommandHostClient host(home.env());
    ASSERT_TRUE(host.call("initialize_project", {{"path", clone.string()}}).contains("ok"));
    const Json answer =
        host.call("submodule_update", {{"path", "sub"}, {"init", true}, {"expectedRepo", clone.string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  }
  EXPECT_EQ(testing::read_text(clone / "sub" / "s.txt"), "Hello secret\n");
  EXPECT_EQ(home.view(clone / "sub"), home.view(twin.root() / "sub"));
}

}  // namespace driven_writes
}  // namespace tolv
