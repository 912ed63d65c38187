// Suites: SkipWorktreeWrites, SparseCheckoutWrites
// Writes beside skip-worktree and assume-unchanged entries and in sparse checkouts (cone and not),
// each made by Tolv on one repository and by git on its twin, from the same start: the bits, the
// working tree, the status and the commit's tree must come out as git leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::status_porcelain;
using testing::TempDir;
using testing::write_file;

// Puts the copy beside the original. `cp -a` keeps modification times, modes and links, so the
// copy starts with the same edits and flags. The name must be new in that folder: if it existed,
// cp would place the copy inside it.
fs::path copy_of(const fs::path& repo, const std::string& name) {
  const fs::path to = repo.parent_path() / name;
  EXPECT_EQ(std::system(("cp -a '" + repo.string() + "' '" + to.string() + "'").c_str()), 0);
  return to;
}

// Every file of the working tree (links as their targets), the Git folder left out.
std::map<std::string, std::string> worktree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      // Without this the next increment would descend into .git, whose contents differ between the
      // twins.
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = fs::relative(it->path(), root).string();
    // Asked before is_regular_file, which follows links: out/link would otherwise be recorded with
    // the contents of g10.txt. Folders are not recorded, so an empty one left behind does not
    // count as a difference.
    if (it->is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      files[relative] = read_text(it->path());
    }
  }
  return files;
}

// What a row compares: the index's version and bits, the status, the staged paths, the files and
// HEAD's tree.
struct RepoState {
  int index_version = 0;
  std::string bits;
  std::string status;
  std::string staged;
  std::map<std::string, std::string> files;
  std::string tree;
};

// Reads the index file before running git, since `git status` may refresh and rewrite it. The
// later fields come from git's own commands on both sides, so Tolv's result is judged by git's
// reading of it.
RepoState state_of(const fs::path& root) {
  const std::string index = read_text(root / ".git" / "index");
  // The version is a big-endian 32-bit number after the four-byte signature, so byte 7 is its
  // lowest: 00 00 00 04 gives 4. A file too short to hold it counts as version 0.
  const int version = index.size() < 8 ? 0 : std::uint8_t(index[7]);
  // `-v` marks each entry with its bits (S for skip-worktree, lower case for assume-unchanged),
  // and `-s` adds mode, object id and stage.
  return RepoState{version, git_in(root, {"ls-files", "-v", "-s"}), status_porcelain(root),
                   git_in(root, {"diff", "--cached", "--name-status"}), worktree_files(root),
                   git_in(root, {"rev-parse", "HEAD^{tree}"})};
}

// Uses EXPECT throughout, so one row reports all its differences at once.
void expect_same(const RepoState& tolv, const RepoState& git, const std::string& row) {
  EXPECT_EQ(tolv.index_version, git.index_version) << row;
  EXPECT_EQ(tolv.bits, git.bits) << row;
  EXPECT_EQ(tolv.status, git.status) << row;
  EXPECT_EQ(tolv.staged, git.staged) << row;
  for (const auto& [path, content] : git.files) {
    // The placeholder tells a missing file from an empty one. This loop finds files that Tolv lost
    // or changed; the next finds files that only Tolv left.
    EXPECT_EQ(tolv.files.contains(path) ? tolv.files.at(path) : "(absent)", content) << row << ": " << path;
  }
  for (const auto& [path, content] : tolv.files) EXPECT_TRUE(git.files.contains(path)) << row << ": " << path;
  EXPECT_EQ(tolv.tree, git.tree) << row;
}

// Stored in the repository's config so that copy_of carries it along and both twins can commit.
void set_identity(const fs::path& root) {
  git_in(root, {"config", "user.name", "Tolv Test"});
  git_in(root, {"config", "user.email", "test@example.invalid"});
}

// Does not stop the test on an error: the failure is recorded and a null Json returned, which a
// loop over it treats as empty.
Json ok_of(const Json& answer, const std::string& row) {
  EXPECT_TRUE(answer.contains("ok")) << row << ": " << answer.dump();
  return answer.contains("ok") ? answer["ok"] : Json();
}

// refs/stash names the newest entry, the one at index 0, so this must be read after the push whose
// entry is to be popped.
std::string stash_id(const fs::path& root) { return git_in(root, {"rev-parse", "refs/stash"}); }

// A Tolv write and the git commands that make the same write.
struct WriteRow {
  std::string name;
  std::function<void(RepoHost&, const fs::path&)> tolv;
  // Run in order on the twin, each inner list being one git call's arguments.
  std::vector<std::vector<std::string>> git;
  std::function<void(const fs::path&)> prepare = {};  // on both repositories first
};

// Gives each row two fresh copies of `start`, which itself stays unchanged, so rows do not affect
// one another. The third row works in "tolv-2" and "git-2"; a second call with a `start` in the
// same folder would reuse those names, so all rows for one start go into one call.
void run_rows(const fs::path& start, const std::vector<WriteRow>& rows) {
  for (const WriteRow& row : rows) {
    const fs::path mine = copy_of(start, "tolv-" + std::to_string(&row - rows.data()));
    const fs::path twin = copy_of(start, "git-" + std::to_string(&row - rows.data()));
    if (row.prepare) {
      // Done before the host opens the repository, so Tolv meets the prepared state from its first
      // read.
      row.prepare(mine);
      row.prepare(twin);
    }
    {
      // The block ends the host's life before state_of runs git on the same repository.
      RepoHost host;
      ASSERT_TRUE(host.open(mine).contains("ok")) << row.name;
      row.tolv(host, mine);
    }
    for (const auto& args : row.git) git_in(twin, args);
    expect_same(state_of(mine), state_of(twin), row.name);
  }
}

// s.txt skip-worktree and edited, u.txt assume-unchanged and edited, a.txt edited, b.txt staged.
fs::path flagged_repo(const TempDir& dir) {
  // The order matters: the flags are set while s.txt and u.txt still match the commit, and the
  // edits come afterwards, so git does not report them. b.txt is staged by name, leaving the a.txt
  // edit unstaged.
  const fs::path root = dir.path() / "start";
  git_in(dir.path(), {"init", "-q", root.string()});
  set_identity(root);
  for (const char* name : {"a.txt", "b.txt", "s.txt", "u.txt"}) write_file(root / name, std::string(name) + " 1\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "one"});
  git_in(root, {"update-index", "--skip-worktree", "s.txt"});
  git_in(root, {"update-index", "--assume-unchanged", "u.txt"});
  write_file(root / "b.txt", "b staged\n");
  git_in(root, {"add", "b.txt"});
  write_file(root / "s.txt", "s edited\n");
  write_file(root / "u.txt", "u edited\n");
  write_file(root / "a.txt", "a edited\n");
  return root;
}

// The push must put a.txt back to its committed text and the pop must bring the edit back, while
// s.txt keeps the user's text through both and through the hard reset.
TEST(SkipWorktreeWrites, AnEditToASkipWorktreeFileOutlivesAStashAndAHardReset) {
  TempDir dir;
  const fs::path root = flagged_repo(dir);
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  ok_of(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root), "push");
  EXPECT_EQ(read_text(root / "s.txt"), "s edited\n");
  EXPECT_EQ(read_text(root / "a.txt"), "a.txt 1\n");
  // The id is looked up while the arguments are built, after the push has made the entry.
  ok_of(host.call("stash_pop", {{"index", 0}, {"stashOid", stash_id(root)}}, root), "pop");
  EXPECT_EQ(read_text(root / "s.txt"), "s edited\n");
  EXPECT_EQ(read_text(root / "a.txt"), "a edited\n");
  ok_of(host.call("reset", {{"commit", git_in(root, {"rev-parse", "HEAD"})}, {"mode", "hard"}}, root), "reset");
  EXPECT_EQ(read_text(root / "s.txt"), "s edited\n");
  // H is a plain entry, S skip-worktree and h assume-unchanged: the three writes leave both flags
  // in place.
  EXPECT_EQ(git_in(root, {"ls-files", "-v"}), "H a.txt\nH b.txt\nS s.txt\nh u.txt");
}

// A write that changes a skip-worktree entry whose file holds the user's edit: git refuses outside
// a sparse checkout, and so does Tolv, before it changes anything.
TEST(SkipWorktreeWrites, AWriteThatWouldReplaceAnEditedSkipWorktreeFileIsRefusedAsGitRefusesIt) {
  TempDir dir;
  const fs::path root = dir.path() / "start";
  git_in(dir.path(), {"init", "-q", root.string()});
  set_identity(root);
  write_file(root / "s.txt", "s 1\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "one"});
  const std::string one = git_in(root, {"rev-parse", "HEAD"});
  write_file(root / "s.txt", "s 2\n");
  git_in(root, {"commit", "-q", "-a", "-m", "two"});
  git_in(root, {"update-index", "--skip-worktree", "s.txt"});
  // Now HEAD and the index hold "s 2", the file "s edited" and the target commit "s 1", so a hard
  // reset would have to change the flagged entry over the edit.
  write_file(root / "s.txt", "s edited\n");
  const fs::path twin = copy_of(root, "twin");
  // Git's refusal is checked on a copy, so the test does not rest on an assumption about the
  // installed git.
  EXPECT_FALSE(testing::git_try(twin, {"reset", "-q", "--hard", one}));
  const RepoState before = state_of(root);
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json refused = host.call("reset", {{"commit", one}, {"mode", "hard"}}, root);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("Entry 's.txt' not uptodate"), std::string::npos);
  // An error alone is not enough: index, files and tree must equal the snapshot taken before the
  // call.
  expect_same(state_of(root), before, "reset hard");
  // The twin was copied at commit "two" and its reset failed, so equal ids mean Tolv's HEAD has
  // not moved either.
  EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), git_in(twin, {"rev-parse", "HEAD"}));
}

// Writes beside the flagged repository's entries, by Tolv and by git.
void run_flagged_rows(const fs::path& start) {
  // Commit ids are the same in each copy, so one looked up in `start` serves all the rows.
  const std::string head = git_in(start, {"rev-parse", "HEAD"});
  // Builds a row's write for a given mode. The head is captured by value because the returned
  // function outlives this scope.
  auto reset = [head](const char* mode) {
    return [head, mode](RepoHost& host, const fs::path& root) {
      ok_of(host.call("reset", {{"commit", head}, {"mode", mode}}, root), mode);
    };
  };
  run_rows(start, {
      {"stash push",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root), "push");
       },
       {{"stash", "push", "-q"}}},
      {"stash push and pop",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root), "push");
         // Compared with git's `stash pop --index`, so b.txt must come back staged, not merely
         // edited.
         ok_of(host.call("stash_pop", {{"index", 0}, {"stashOid", stash_id(root)}}, root), "pop");
       },
       {{"stash", "push", "-q"}, {"stash", "pop", "--index", "-q"}}},
      {"reset hard", reset("hard"), {{"reset", "-q", "--hard"}}},
      {"reset mixed", reset("mixed"), {{"reset", "-q"}}},
      {"unstage",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("unstage_files", {{"paths", {"b.txt"}}}, root), "unstage");
       },
       {{"reset", "-q", "--", "b.txt"}}},
      {"unstage a skip-worktree file",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("unstage_files", {{"paths", {"s.txt"}}}, root), "unstage");
       },
       {{"reset", "-q", "--", "s.txt"}},
       [](const fs::path& root) {
         // The flag is lifted so that `git add` takes the file, then set again before the last
         // edit. HEAD, index and file end with three different texts, so the unstage has an entry
         // to change and a user's edit to keep.
         git_in(root, {"update-index", "--no-skip-worktree", "s.txt"});
         write_file(root / "s.txt", "s staged\n");
         git_in(root, {"add", "s.txt"});
         git_in(root, {"update-index", "--skip-worktree", "s.txt"});
         write_file(root / "s.txt", "s edited\n");
       }},
      {"unstage an assume-unchanged file",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("unstage_files", {{"paths", {"u.txt"}}}, root), "unstage");
       },
       {{"reset", "-q", "--", "u.txt"}},
       [](const fs::path& root) {
         // Its entry staged apart from HEAD, so that the write changes it: git drops the bit.
         git_in(root, {"update-index", "--no-assume-unchanged", "u.txt"});
         // Staged while the flag is off and edited again once it is back, so the file differs from
         // both HEAD and the index.
         write_file(root / "u.txt", "u staged\n");
         git_in(root, {"add", "u.txt"});
         git_in(root, {"update-index", "--assume-unchanged", "u.txt"});
         write_file(root / "u.txt", "u edited\n");
       }},
      {"discard",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("discard_changes", {{"paths", {"a.txt"}}}, root), "discard");
       },
       {{"checkout", "-q", "--", "a.txt"}}},
      {"stage named files",
       [](RepoHost& host, const fs::path& root) {
         // Names u.txt although its flag hides the edit from status; the twin shows what naming it
         // does to the entry and its bit.
         ok_of(host.call("stage_files", {{"paths", {"a.txt", "u.txt"}}}, root), "stage");
       },
       {{"add", "a.txt", "u.txt"}}},
  });
}

// In an index of version 2 (which git writes as version 3 once an entry has an extended flag) and
// of version 4, whose names are told by what they share.
TEST(SkipWorktreeWrites, EveryWriteKeepsTheBitsAndFilesAsGitDoes) {
  for (const char* version : {"2", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    // A new folder for each version, as run_rows uses the same copy names again.
    TempDir dir;
    const fs::path start = flagged_repo(dir);
    // Set before the copies are made, so both twins start from the same index format.
    git_in(start, {"update-index", "--index-version", version});
    run_flagged_rows(start);
  }
}

// 60 files, 30 of them in out/, outside the sparse set in/; main's last commit changes one file
// inside and one outside, and so does the branch "side" (from main's parent), which adds one of
// each too, and outside the set one in a new folder below out/, one in a new top folder and a link;
// the branch "moved" moves a file across the set's edge each way.
fs::path sparse_repo(const TempDir& dir, bool cone) {
  const fs::path root = dir.path() / "start";
  git_in(dir.path(), {"init", "-q", "-b", "main", root.string()});
  set_identity(root);
  // Counts from 10 to 39: 30 files on each side, with names of equal length.
  for (int i = 10; i < 40; ++i) {
    write_file(root / "in" / ("f" + std::to_string(i) + ".txt"), "in " + std::to_string(i) + "\n");
    write_file(root / "out" / ("g" + std::to_string(i) + ".txt"), "out " + std::to_string(i) + "\n");
  }
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "base"});
  // Branches off before main's second commit. Side edits f11 and g11, main f10 and g10, so
  // merging, picking and reverting meet no conflicts.
  git_in(root, {"checkout", "-q", "-b", "side"});
  write_file(root / "in/f11.txt", "in side\n");
  write_file(root / "out/g11.txt", "out side\n");
  write_file(root / "in/new.txt", "new in\n");
  write_file(root / "out/new.txt", "new out\n");
  write_file(root / "out/deeper/new.txt", "new deeper\n");
  write_file(root / "far/new.txt", "new far\n");
  // The target is relative to the link's own folder, so it names out/g10.txt, which the sparse set
  // leaves out of the working tree.
  fs::create_symlink("g10.txt", root / "out/link");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "side"});
  git_in(root, {"checkout", "-q", "main"});
  write_file(root / "in/f10.txt", "in main\n");
  write_file(root / "out/g10.txt", "out main\n");
  git_in(root, {"commit", "-q", "-a", "-m", "main"});
  // "moved" (from main) moves a file out of the set and one into it.
  git_in(root, {"checkout", "-q", "-b", "moved"});
  git_in(root, {"mv", "in/f30.txt", "out/f30.txt"});
  git_in(root, {"mv", "out/g30.txt", "in/g30.txt"});
  git_in(root, {"commit", "-q", "-m", "moved"});
  git_in(root, {"checkout", "-q", "main"});
  // Comes last, because the steps above write and stage files outside the set. Cone mode takes
  // folder names, the other mode ignore-style patterns, where the leading slash ties "in" to the
  // top folder.
  if (cone) {
    git_in(root, {"sparse-checkout", "set", "--cone", "in"});
  } else {
    git_in(root, {"sparse-checkout", "set", "--no-cone", "/in/"});
  }
  return root;
}

// The rows for both sparse modes. Ids are looked up once in `start` and captured by value, as the
// rows are used after this function returns.
std::vector<WriteRow> sparse_rows(const fs::path& start) {
  const std::string side = git_in(start, {"rev-parse", "side"});
  const std::string head = git_in(start, {"rev-parse", "HEAD"});
  const std::string parent = git_in(start, {"rev-parse", "HEAD~1"});
  // Touches a file that neither main's nor side's last commit changes, giving the stash rows
  // something to save inside the set.
  auto edit = [](const fs::path& root) { write_file(root / "in/f12.txt", "in edited\n"); };
  return {
      {"reset_to_parent mixed",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("reset_to_parent", {{"n", 1}, {"mode", "mixed"}}, root), "reset_to_parent");
       },
       {{"reset", "-q", "HEAD~1"}}},
      {"reset hard",
       [parent](RepoHost& host, const fs::path& root) {
         ok_of(host.call("reset", {{"commit", parent}, {"mode", "hard"}}, root), "reset");
       },
       {{"reset", "-q", "--hard", parent}}},
      {"reset mixed",
       [parent](RepoHost& host, const fs::path& root) {
         ok_of(host.call("reset", {{"commit", parent}, {"mode", "mixed"}}, root), "reset");
       },
       {{"reset", "-q", parent}}},
      {"stash push",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root), "push");
       },
       {{"stash", "push", "-q"}},
       edit},
      {"stash push and pop",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root), "push");
         ok_of(host.call("stash_pop", {{"index", 0}, {"stashOid", stash_id(root)}}, root), "pop");
       },
       {{"stash", "push", "-q"}, {"stash", "pop", "--index", "-q"}},
       edit},
      {"checkout",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("checkout_branch", {{"branchName", "side"}}, root), "checkout");
       },
       {{"checkout", "-q", "side"}}},
      {"checkout carrying a staged change and a new staged file",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("checkout_branch", {{"branchName", "side"}}, root), "checkout");
       },
       {{"checkout", "-q", "side"}},
       [](const fs::path& root) {
         // f20 is the same on main and side, and staged.txt is on neither, so git can switch
         // branches and carry both staged changes along.
         write_file(root / "in/f20.txt", "in staged\n");
         write_file(root / "in/staged.txt", "staged new\n");
         git_in(root, {"add", "in/f20.txt", "in/staged.txt"});
       }},
      {"checkout back, the entries the target lacks outside the set taken out",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("checkout_branch", {{"branchName", "main"}}, root), "checkout");
       },
       {{"checkout", "-q", "main"}},
       [](const fs::path& root) { git_in(root, {"checkout", "-q", "side"}); }},
      {"merge",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("merge_branch", {{"branchName", "side"}}, root), "merge");
       },
       {{"merge", "-q", "--no-edit", "side"}}},
      {"cherry-pick",
       [side](RepoHost& host, const fs::path& root) {
         ok_of(host.call("cherry_pick_commit", {{"commitHash", side}}, root), "cherry-pick");
       },
       {{"cherry-pick", side}}},
      {"revert",
       [head](RepoHost& host, const fs::path& root) {
         // Undoes main's last commit: f10 returns to "in 10" in the working tree, while g10
         // changes in the index alone, having no file there.
         ok_of(host.call("revert_commit", {{"commitHash", head}}, root), "revert");
       },
       {{"revert", "--no-edit", head}}},
      {"undo, stage what status lists, commit",
       [](RepoHost& host, const fs::path& root) {
         ok_of(host.call("reset_to_parent", {{"n", 1}, {"mode", "mixed"}}, root), "reset_to_parent");
         Json paths = Json::array();
         for (const auto& entry : ok_of(host.call("get_status", Json::object(), root), "status")) paths.push_back(entry[0]);
         // The reset changes the entries of f10 and g10, but g10 is outside the set and has no
         // file. It must not be listed as deleted, or staging the list would commit its removal.
         EXPECT_EQ(paths, Json::array({"in/f10.txt"}));
         ok_of(host.call("stage_files", {{"paths", paths}}, root), "stage");
         ok_of(host.call("commit", {{"message", "again"}}, root), "commit");
       },
       {{"reset", "-q", "HEAD~1"}, {"add", "-A"}, {"commit", "-q", "-m", "again"}}},
  };
}

TEST(SparseCheckoutWrites, NonConeWritesKeepTheSparseSetAsGitDoes) {
  TempDir dir;
  const fs::path start = sparse_repo(dir, false);
  // Shows that the sparse set took effect; with out/ still present the rows would test an ordinary
  // checkout.
  ASSERT_FALSE(fs::exists(start / "out"));
  run_rows(start, sparse_rows(start));
}

// Checkouts of a cone sparse checkout beside what stands at its edge: a file outside the cone,
// folders that entered or left it, files moved across it, links outside it, an assume-unchanged
// entry kept.
std::vector<WriteRow> cone_checkout_rows() {
  const auto checkout = [](const char* branch) {
    return [branch](RepoHost& host, const fs::path& root) {
      ok_of(host.call("checkout_branch", {{"branchName", branch}}, root), std::string("checkout ") + branch);
    };
  };
  // Builds a preparation that changes the cone after the copy is made, so the checkout starts with
  // a set other than the "in" of sparse_repo.
  const auto cone = [](std::vector<std::string> folders) {
    return [folders](const fs::path& root) {
      // A copy cannot keep inode numbers and change times, so the index's recorded file data no
      // longer match until they are refreshed.
      git_in(root, {"update-index", "-q", "--really-refresh"});  // the copy's files stand as its index has them
      std::vector<std::string> args{"sparse-checkout", "set", "--cone"};
      args.insert(args.end(), folders.begin(), folders.end());
      git_in(root, args);
    };
  };
  return {
      {"checkout with an edited file outside the cone that it leaves alone", checkout("side"),
       {{"checkout", "-q", "side"}},
       [](const fs::path& root) { write_file(root / "out/g12.txt", "edited outside\n"); }},
      {"checkout after a folder entered the cone", checkout("side"), {{"checkout", "-q", "side"}}, cone({"in", "out"})},
      {"checkout after a folder's files alone entered the cone", checkout("side"), {{"checkout", "-q", "side"}},
       cone({"in", "out/deeper"})},
      {"checkout after the only folder left the cone for another", checkout("side"), {{"checkout", "-q", "side"}},
       cone({"far"})},
      {"checkout moving files across the cone's edge", checkout("moved"), {{"checkout", "-q", "moved"}}},
      {"checkout back across the cone's edge", checkout("main"), {{"checkout", "-q", "main"}},
       [](const fs::path& root) { git_in(root, {"checkout", "-q", "moved"}); }},
      {"checkout back from a link and new folders outside the cone, one folder in it", checkout("main"),
       {{"checkout", "-q", "main"}},
       [](const fs::path& root) {
         // With "far" in the cone, switching to side writes far/new.txt, while out/link and
         // out/deeper/new.txt stay index entries without files. Going back to main must remove all
         // three entries and the one file.
         git_in(root, {"update-index", "-q", "--really-refresh"});
         git_in(root, {"sparse-checkout", "set", "--cone", "in", "far"});
         git_in(root, {"checkout", "-q", "side"});
       }},
      {"checkout keeping an assume-unchanged entry in the cone", checkout("side"), {{"checkout", "-q", "side"}},
       [](const fs::path& root) { git_in(root, {"update-index", "--assume-unchanged", "in/f15.txt"}); }},
  };
}

TEST(SparseCheckoutWrites, ConeWritesKeepTheSparseSetAsGitDoes) {
  TempDir dir;
  const fs::path start = sparse_repo(dir, true);
  ASSERT_FALSE(fs::exists(start / "out"));
  auto rows = sparse_rows(start);
  // Joined into one list so that run_rows numbers the copies without a clash.
  for (auto& row : cone_checkout_rows()) rows.push_back(std::move(row));
  run_rows(start, rows);
}

// The same writes where the index is of version 4, whose names are told by what they share.
TEST(SparseCheckoutWrites, ConeWritesInAVersion4IndexKeepTheSparseSetAsGitDoes) {
  TempDir dir;
  const fs::path start = sparse_repo(dir, true);
  // Set after the sparse set is in place and before any copy, so both twins begin at version 4,
  // and expect_same also checks that the version comes out as git leaves it.
  git_in(start, {"update-index", "--index-version", "4"});
  auto rows = sparse_rows(start);
  for (auto& row : cone_checkout_rows()) rows.push_back(std::move(row));
  run_rows(start, rows);
}

}  // namespace
}  // namespace tolv
