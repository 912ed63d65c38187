#pragma once
// A merge stopped while it wrote its result (a killed process) leaves MERGE_HEAD with the index
// and files half way. Committing then would record a merge that lacks the merged changes, and
// the branch would count as merged for good. A result the user chose (HEAD's own tree, from
// `merge -s ours` or conflicts resolved to our side) is committed like any other. Blocking.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kUnwrittenMerge =
    "The merge was stopped while writing its result, so the index may hold only part of the merge's changes. "
    "Abort the merge and start it again";

// Refuses when the merge in progress is one of Tolv's whose write never finished (its record says so).
GitStatus refuse_unwritten_merge(git_repository* repo);

}  // namespace tolv::git
