#pragma once
// The entries of a cone sparse checkout that a checkout changes outside its folders: libgit2 knows
// nothing of sparse checkouts and would write each of their files (after the absent files of the
// changed ones were written for its safe checkout), and git's reapplication of the patterns then
// remove them again; git changes their entries alone. Given the baseline this makes, where those
// entries stand as the target has them (those it lacks gone), libgit2 sees no change to them, nor
// looks for their files; `apply` then gives the index the target's entries there, skip-worktree,
// with no file, and takes out those the target lacks. Only where every pattern of
// "info/sparse-checkout" has the cone form git writes (`SparseCone`).
// Blocking.
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "util/text_set.h"

namespace tolv::git {

class SparseEntriesApart {
 public:
  // None outside a cone sparse checkout, on an unborn branch, or where no such entry changes.
  static GitResult<std::optional<SparseEntriesApart>> find(git_repository* repo, const git_tree* target);

  // HEAD's tree as an index, with the entries apart as the target has them (those it lacks gone).
  git_index* baseline() const { return baseline_.get(); }
  // Whether `path` is one of them.
  bool holds(std::string_view path) const { return paths_.contains(path); }
  // Gives `index` the target's entries at the paths apart, skip-worktree, and takes out those it lacks.
  GitStatus apply(git_index* index) const;

 private:
  Index baseline_;
  Tree target_;
  TextSet paths_;  // as the target has them (absent where it lacks them)
};

}  // namespace tolv::git
