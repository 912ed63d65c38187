#pragma once
// Putting index and working tree back after an operation that may have stopped half-way through
// its writes: every tracked path is forced to a tree, and the untracked files the operation may
// have created are removed from the paths it writes. History-rewriting operations start on a
// clean tree, so nothing at those paths is the user's. Blocking.
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Adds the paths where the two trees differ (`from` may be null: the empty tree).
GitStatus add_differing_paths(git_repository* repo, const git_tree* from, const git_tree* to,
                              std::vector<std::string>& paths);

// Adds the paths applying `commit` (picking or reverting it, or merging it into `head`) can
// write: where it differs from each of its parents and from `head`, when given.
GitStatus add_commit_paths(git_repository* repo, const git_commit* commit, const git_tree* head,
                           std::vector<std::string>& paths);

// Forces index and files to `tree` on every path, then removes the untracked files at `written`.
GitStatus force_tree(git_repository* repo, const git_tree* tree, std::vector<std::string> written);

}  // namespace tolv::git
