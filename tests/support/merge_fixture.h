#pragma once
// Repositories for the merge, cherry-pick, revert, conflict and bisect tests: a "main" branch
// with a committer identity of its own, and a snapshot of everything a refused operation must
// leave alone.
#include <filesystem>
#include <string>

#include "support/git_fixture.h"

namespace tolv::testing {

class MergeRepo : public TempRepo {
 public:
  MergeRepo();
  // Commits `content` as `name` on `branch` (created from HEAD when missing) and comes back.
  std::string commit_on(const std::string& branch, const std::string& name, const std::string& content,
                        const std::string& message);
  // `git <args>` that may fail, such as a merge stopping at conflicts.
  bool try_git(const std::vector<std::string>& args) const;
  bool has_git_file(const std::string& name) const;
};

// Refs, HEAD, index, working-tree status, Git's operation files and the reflog of HEAD.
std::string repo_snapshot(const std::filesystem::path& root);

// Main and "feature" both add `path` with different contents; the merge stops at that conflict.
void make_both_added_conflict(MergeRepo& repo, const std::string& path, const std::string& ours,
                              const std::string& theirs);

}  // namespace tolv::testing
