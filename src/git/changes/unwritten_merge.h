#pragma once
// A merge stopped while it wrote its result (a killed process) leaves MERGE_HEAD with the index
// still at HEAD's tree. Committing then would record a merge that lacks the merged changes, and
// the branch would count as merged for good. Blocking.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kUnwrittenMerge =
    "The index holds none of the merge's changes: the merge was stopped before writing them. Abort the merge and "
    "start it again";

// Refuses when the index tree is HEAD's while the merge of HEAD and MERGE_HEAD brings changes:
// cleanly (a merge without conflicts never stops for the user), or with conflicts that were
// never written to the index (it is older than MERGE_HEAD).
GitStatus refuse_unwritten_merge(git_repository* repo, const git_oid& index_tree);

}  // namespace tolv::git
