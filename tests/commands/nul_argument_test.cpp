// Suites: NulArguments
// Path and name arguments holding a NUL: the file system and libgit2 would read them only up to
// the NUL and act on another file, branch, remote or key. Every command refuses them with its own
// message for a bad path or name, and nothing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/git_fixture.h"
#include "support/remote_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RemoteFixture;
using testing::RepoHost;
using testing::write_file;

// Expected from the commands that read, write or list files by path. The whole message is
// compared, so a refusal for some other reason fails the case.
constexpr const char* kForbidden = "Path outside project or forbidden";
// Expected where a path is handed to a Git operation such as staging, blame or a diff, and is
// turned down as not lying inside the worktree.
constexpr const char* kOutside = "Path must stay inside the repository worktree";
constexpr const char* kNul = "data contained a nul byte that could not be represented as a string";
// Expected for a commit id of 39 hex digits and a NUL. That makes 40 characters, the full length
// of a SHA-1 id, so the id is refused for its last character and not for being short.
constexpr const char* kBadId = "unable to parse OID - contains invalid characters; class=Invalid (3)";

// `before`, a NUL, then `after`.
std::string cut(const std::string& before, const std::string& after = "") { return before + '\0' + after; }

// Everything a command here could change: the work tree and index, references, configuration,
// worktrees, the remote's references and the folders beside the clone.
std::string snapshot(const RemoteFixture& fx) {
  const auto& w = fx.work();
  // A set, because directory_iterator gives entries in no fixed order and two snapshots of the
  // same folder must compare equal.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(fx.dir())) beside.insert(entry.path().filename().string());
  // Status gives only paths and states, so the two diffs add the changed content of tracked files.
  // HEAD's symbolic name is needed too: feature and main sit on the same commit, so a checkout of
  // feature would alter neither the references nor the files. Origin's references show a push or a
  // remote deletion that got through.
  std::string text = git_in(w, {"status", "--porcelain=v1", "-uall", "--ignored"}) + "\n" + git_in(w, {"diff"}) +
                     "\n" + git_in(w, {"diff", "--cached"}) + "\n" + git_in(w, {"for-each-ref"}) + "\n" +
                     git_in(w, {"symbolic-ref", "HEAD"}) + "\n" + read_text(w / ".git/config") + "\n" +
                     git_in(w, {"worktree", "list", "--porcelain"}) + "\n" + git_in(fx.origin(), {"for-each-ref"});
  // A clone or worktree created next to the repository shows up only as a new name here.
  for (const auto& name : beside) text += "\n" + name;
  return text;
}

struct NulCase {
  const char* command;
  Json args;
  std::string error;
};

TEST(NulArguments, EveryPathOrNameIsRefusedAndNothingChanges) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // The id of the first of three commits, not of the tip: a hard reset to it would move main back
  // by two commits, which the snapshot would show.
  const std::string head = RemoteFixture::commit(w, "a.txt", "a\n", "Add a");
  RemoteFixture::commit(w, "sub/s.txt", "s\n", "Add sub");
  RemoteFixture::commit(w, "staged.txt", "s\n", "Add staged");
  git_in(w, {"push", "-q", "origin", "main"});
  // The branch, the tag and the worktree below carry the names that stand before the NUL in the
  // cases. A command that stopped reading at the NUL would find a real target: "v1", NUL, "x"
  // would delete the tag v1.
  git_in(w, {"branch", "feature"});
  git_in(w, {"tag", "v1"});
  git_in(w, {"worktree", "add", "-q", "-b", "wt-branch", (fx.dir() / "wt").string()});
  // The stash puts a.txt back to "a\n" and leaves an entry whose id the stash_branch case passes,
  // so that only its branch name is bad.
  write_file(w / "a.txt", "a\nstashed\n");
  git_in(w, {"stash", "-q"});
  const std::string stash = git_in(w, {"rev-parse", "stash@{0}"});
  // These edits must come after the stash, which would otherwise take the tracked ones away. They
  // leave one unstaged, one staged and one untracked file, so staging, unstaging, discarding and
  // ignoring each have something to change.
  write_file(w / "a.txt", "a\nchanged\n");
  write_file(w / "staged.txt", "s\nstaged\n");
  git_in(w, {"add", "staged.txt"});
  write_file(w / "u.txt", "u\n");

  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));
  // Asked with a plain path to get a real hunk. The hunk cases send it back with a NUL in the
  // path, which leaves the path as the only thing to refuse.
  auto diff = host.call("get_working_diff", {{"staged", false}, {"path", "a.txt"}}, w);
  ASSERT_TRUE(diff.contains("ok")) << diff.dump();
  const Json hunk = diff["ok"][0]["hunks"][0];

  // Error 22 is EINVAL. It is expected whether the NUL is in the working directory or in the
  // command text.
  const std::string spawn_refusal = "Failed to spawn command: Invalid argument (os error 22)";
  // Each case has a NUL in exactly one argument and plain values in the others, so the refusal can
  // be put down to it. In stage_files a good path comes first: u.txt must stay untracked, which
  // means the list is refused as a whole.
  const std::vector<NulCase> cases = {
      {"write_file", {{"path", cut("n", "x.txt")}, {"content", "x"}}, kForbidden},
      {"write_file", {{"path", cut("sub/s.txt")}, {"content", "x"}}, kForbidden},
      {"write_file", {{"path", cut("build")}, {"content", "x"}}, kForbidden},
      {"read_file", {{"path", cut("a.txt", ".png")}}, kForbidden},
      {"list_files", {{"directory", cut("sub", "x")}}, kForbidden},
      {"run_in_terminal", {{"command", "touch marker"}, {"cwd", cut((w / "sub").string(), "x")}}, spawn_refusal},
      {"run_in_terminal", {{"command", cut("echo A", "; touch marker")}, {"cwd", (w / "sub").string()}}, spawn_refusal},
      {"init_repository", {{"path", cut((w / "sub").string(), "/x")}}, kNul},
      {"clone_repository",
       {{"url", fx.origin_url()}, {"destination", cut((w / "sub").string(), "x")}},
       "Invalid clone destination: Invalid argument (os error 22)"},
      {"get_untracked_files", {{"directory", cut("sub", "x")}}, kOutside},
      {"stage_files", {{"paths", Json::array({"u.txt", cut("a.txt")})}}, kOutside},
      {"unstage_files", {{"paths", Json::array({cut("staged.txt", "x")})}}, kOutside},
      {"discard_changes", {{"paths", Json::array({cut("a.txt")})}}, kOutside},
      {"ignore_untracked_path",
       {{"path", cut("u.txt", "x")}, {"isDirectory", false}},
       "Paths containing line breaks cannot be represented in .gitignore"},
      {"get_working_diff", {{"staged", false}, {"path", cut("a.txt", "x")}}, kOutside},
      {"discard_hunk", {{"path", cut("a.txt")}, {"hunk", hunk}}, kNul},
      {"stage_hunk", {{"path", cut("a.txt")}, {"hunk", hunk}, {"isStaged", false}}, kNul},
      {"create_branch", {{"branchName", cut("b", "c")}}, kNul},
      {"create_branch_at", {{"branchName", cut("b", "c")}, {"commitHash", head}}, kNul},
      {"checkout_branch", {{"branchName", cut("feature", "x")}}, kNul},
      {"rename_branch", {{"oldName", cut("feature", "x")}, {"newName", "renamed"}}, kNul},
      {"rename_branch", {{"oldName", "feature"}, {"newName", cut("renamed", "x")}}, kNul},
      {"delete_branch", {{"branchName", cut("feature")}, {"force", true}}, kNul},
      {"set_branch_upstream", {{"branchName", cut("feature", "x")}, {"upstreamRef", "origin/main"}}, kNul},
      {"set_branch_upstream", {{"branchName", "feature"}, {"upstreamRef", cut("origin/main", "x")}}, kNul},
      {"get_blame", {{"path", cut("a.txt", "x")}}, kOutside},
      {"read_file_at_commit", {{"path", cut("a.txt", "x")}, {"commitHash", head}}, kOutside},
      {"create_lightweight_tag", {{"name", cut("v2", "x")}}, "Invalid tag name"},
      {"create_annotated_tag", {{"name", cut("v2", "x")}, {"message", "m"}}, "Invalid tag name"},
      {"delete_tag", {{"name", cut("v1", "x")}}, kNul},
      {"fetch", {{"remoteName", cut("origin", "x")}}, kNul},
      {"push", {{"remoteName", cut("origin", "x")}}, kNul},
      {"push", {{"refspec", cut("refs/heads/main:refs/heads/cut", "x")}}, kNul},
      {"push_tag", {{"name", cut("v1", "x")}}, "Invalid tag name"},
      {"push_tags", {{"remoteName", cut("origin", "x")}}, kNul},
      {"delete_remote_tag", {{"name", cut("v1")}}, "Invalid tag name"},
      {"delete_remote_branch", {{"remoteRef", cut("refs/remotes/origin/main")}}, kNul},
      {"add_remote", {{"name", cut("up", "x")}, {"url", fx.origin_url()}}, kNul},
      {"remove_remote", {{"name", cut("origin")}}, kNul},
      {"rename_remote", {{"oldName", cut("origin")}, {"newName", "up"}}, kNul},
      {"set_remote_url", {{"name", cut("origin")}, {"url", "https://example.invalid/x.git"}}, kNul},
      {"set_remote_push_url", {{"name", cut("origin")}, {"url", "https://example.invalid/x.git"}}, kNul},
      {"stash_branch",
       {{"index", 0}, {"stashOid", stash}, {"branchName", cut("from-stash", "x")}},
       "Invalid branch name"},
      {"submodule_add",
       {{"url", fx.origin_url()}, {"path", cut("mod", "x")}},
       "A valid repository-relative path is required"},
      {"submodule_remove", {{"path", cut("sub", "x")}}, kOutside},
      {"submodule_update", {{"path", cut("sub", "x")}}, kOutside},
      {"create_worktree",
       {{"name", cut("w2", "x")}, {"path", (fx.dir() / "w2").string()}, {"branchName", "w2"}},
       "Invalid worktree name"},
      {"create_worktree", {{"name", "w3"}, {"path", cut((fx.dir() / "w3").string(), "x")}, {"branchName", "w3"}}, kNul},
      {"create_worktree",
       {{"name", "w4"}, {"path", (fx.dir() / "w4").string()}, {"branchName", cut("w4", "x")}},
       "Invalid branch name"},
      {"remove_worktree", {{"name", cut("wt", "x")}}, kNul},
      {"set_worktree_lock", {{"name", cut("wt", "x")}, {"locked", true}}, kNul},
      {"set_git_config", {{"key", cut("user.name", "x")}, {"value", "v"}, {"global", false}}, kNul},
      {"unset_git_config", {{"key", cut("user.email", "x")}, {"global", false}}, kNul},
      {"get_git_config", {{"key", cut("user.name", "x")}}, kNul},
      {"get_ref_diff", {{"fromRef", cut("HEAD", "~1")}, {"toRef", "HEAD"}}, kNul},
      {"get_ref_diff", {{"fromRef", "HEAD~1"}, {"toRef", cut("main", "x")}}, kNul},
      {"reset", {{"commit", cut(head.substr(0, 39))}, {"mode", "hard"}}, kBadId},
      {"checkout_commit", {{"hash", cut(head.substr(0, 39))}}, kBadId},
  };

  // Taken after the open and the diff, so whatever those two touch belongs to the baseline. It is
  // not renewed in the loop: once a case changes something, the later ones fail as well, and the
  // first failure names the culprit.
  const std::string before = snapshot(fx);
  for (const auto& c : cases) {
    auto answer = host.call(c.command, c.args, w);
    // An answer without an error yields an empty string here, so a command that accepts the
    // argument fails the comparison and its answer is printed.
    EXPECT_EQ(answer.value("error", ""), c.error) << c.command << " " << c.args.dump() << ": " << answer.dump();
    EXPECT_EQ(snapshot(fx), before) << c.command << " " << c.args.dump();
  }
  // The name that "n", NUL, "x.txt" would be cut to.
  EXPECT_FALSE(fs::exists(w / "n"));
  // Either terminal case would leave its marker in sub: the first if its directory were cut at the
  // NUL, the second if the text after the NUL were run.
  EXPECT_FALSE(fs::exists(w / "sub/marker"));
  EXPECT_EQ(read_text(w / "sub/s.txt"), "s\n");
  // The project stays open on the same repository.
  auto refused = host.client().call("initialize_project", {{"path", cut(w.string(), "x")}});
  // Cut at the NUL, this path would be the project already open, so a refusal shows that the whole
  // string was looked at. The status call after it shows that the failed open did not close the
  // project.
  EXPECT_EQ(refused.value("error", ""), "Path does not exist");
  EXPECT_TRUE(host.call("get_status", Json::object(), w).contains("ok"));
}

}  // namespace
}  // namespace tolv
