#pragma once
// What HEAD was before a checkout changed anything, the safe checkout of a commit's tree, and
// the steps that put HEAD and the working tree back after a failed checkout. Blocking.
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct HeadSnapshot {
  std::optional<std::string> name;   // full name of HEAD's reference ("HEAD" when detached)
  std::optional<git_oid> commit;     // none on an unborn branch
};

// The reference's direct target, else the commit it peels to, else none.
std::optional<git_oid> head_commit_id(git_reference* reference);
// The reference's full name; none when it is not UTF-8.
std::optional<std::string> reference_full_name(const git_reference* reference);

// Empty on an unborn branch; other failures to read HEAD are returned.
GitResult<HeadSnapshot> take_head_snapshot(git_repository* repo);

// Checks the commit's tree out with one strategy and otherwise default options.
GitStatus checkout_tree_with(git_repository* repo, const git_commit* commit, unsigned strategy);

// Whether a failed safe checkout may have written to the index or the working tree: libgit2
// finds every conflict before it writes anything.
bool may_have_written(const GitError& checkout_error);

// The safe checkout of the commit's tree, which refuses before writing when uncommitted changes
// are in the way. In a cone sparse checkout, the entries it changes outside the cone are changed
// without their files, as git changes them (`SparseEntriesApart`). `wrote` tells whether the index or the
// working tree may have changed, also after a failure.
GitStatus checkout_commit_tree(git_repository* repo, const git_commit* commit, bool& wrote);

// Rollback steps; each failure adds one text to `failures`.
void restore_head(git_repository* repo, const HeadSnapshot& snapshot, std::vector<std::string>& failures);
// Checks the snapshot's tree out again. Given `checked_out`, the commit whose tree the failed
// checkout wrote, it is the baseline: the index and the files that checkout changed go back, and
// files the user changed stay. Null when that checkout wrote nothing.
void restore_worktree(git_repository* repo, const HeadSnapshot& snapshot, const git_commit* checked_out,
                      std::vector<std::string>& failures);

// The checkout's own error when the rollback was complete, else "<what> failed: <error>.
// Rollback was incomplete: <failures>".
GitError rollback_outcome(const std::string& what, const GitError& error, const std::vector<std::string>& failures);

}  // namespace tolv::git
