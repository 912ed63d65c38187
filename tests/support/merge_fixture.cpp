/*
 * Drives the git command line to build branches and conflicts, and renders a repository's state as
 * one string. Comparing the strings taken before and after an operation shows whether it touched
 * refs, index, status or an operation in progress.
 */
#include "support/merge_fixture.h"

#include <gtest/gtest.h>

namespace tolv::testing {

MergeRepo::MergeRepo() {
  git_in(root(), {"config", "user.name", "Repo Committer"});
  git_in(root(), {"config", "user.email", "committer@example.invalid"});
  git_in(root(), {"config", "commit.gpgsign", "false"});
}

// HEAD must be on a branch: `symbolic-ref` fails when it is detached, and the name it gives is
// what the last checkout returns to.
std::string MergeRepo::commit_on(const std::string& branch, const std::string& name, const std::string& content,
                                 const std::string& message) {
  const std::string back = git_in(root(), {"symbolic-ref", "--short", "HEAD"});
  if (!git_try(root(), {"rev-parse", "--verify", "-q", "refs/heads/" + branch})) {
    git_in(root(), {"branch", branch});
  }
  git_in(root(), {"checkout", "-q", branch});
  const std::string id = commit_file(name, content, message);
  git_in(root(), {"checkout", "-q", back});
  return id;
}

bool MergeRepo::try_git(const std::vector<std::string>& args) const { return git_try(root(), args); }

bool MergeRepo::has_git_file(const std::string& name) const { return std::filesystem::exists(root() / ".git" / name); }

std::string repo_snapshot(const std::filesystem::path& root) {
  std::string snapshot = git_in(root, {"for-each-ref", "--format=%(refname) %(objectname)"});
  snapshot += "\nHEAD " + git_in(root, {"rev-parse", "--symbolic-full-name", "HEAD"}) + " " +
              git_in(root, {"rev-parse", "HEAD"});
  snapshot += "\nindex\n" + git_in(root, {"ls-files", "-s"});
  snapshot += "\nstatus\n" + status_porcelain(root);
  // Only the presence of these files is recorded, not their contents.
  for (const char* name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "BISECT_LOG", "SQUASH_MSG",
                           "tolv-studio-rebase-state.json"}) {
    if (std::filesystem::exists(root / ".git" / name)) snapshot += std::string("\nfile ") + name;
  }
  snapshot += "\nreflog\n" + git_in(root, {"reflog", "-n", "3", "--format=%H %gs"});
  return snapshot;
}

// The feature commit comes first, so that a new `feature` forks before main has `path`. In the
// other order it would fork from main's commit and the merge would fast-forward. Equal contents
// would merge cleanly and fail the assertion.
void make_both_added_conflict(MergeRepo& repo, const std::string& path, const std::string& ours,
                              const std::string& theirs) {
  repo.commit_on("feature", path, theirs, "Add on feature");
  repo.commit_file(path, ours, "Add on main");
  ASSERT_FALSE(repo.try_git({"merge", "--no-edit", "feature"}));
}

}  // namespace tolv::testing
