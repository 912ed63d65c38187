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

// A merge, cherry-pick or revert of `applied` that started on a clean tree and whose write onto
// HEAD failed with `error` (libgit2 leaves what it wrote): index and files go back to HEAD, the
// files it added are removed, its state files and write record go. Answers `error`, with the
// failure of that take-back added when there is one. A checkout conflict wrote nothing and is
// answered as it is.
GitError take_back_failed_apply(git_repository* repo, const git_commit* applied, GitError error);

}  // namespace tolv::git
