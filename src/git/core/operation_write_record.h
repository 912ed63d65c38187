#pragma once
// The record that one of Tolv's merges, cherry-picks or reverts is writing its result. libgit2
// writes the operation's state file (MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD) first, then the
// working-tree files, then the index; a process stopped in between leaves the state with a half
// written result that nothing else tells apart from changes the user made. The record is written
// before that write and removed once the result is in the index and the files. It names the
// operation's state file, HEAD, the applied commit, the entries of the index the operation writes
// over and the length of HEAD's reflog, so it belongs to that one operation: `git` writes its state
// files only after the index, so an operation it started again has changed those entries (a
// finished write has too), or, where it chose a result equal to them, its abort of the stopped one
// lengthened the reflog. The same operation given up with `--quit` and started again with such a
// result is not told apart. Blocking.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kOperationWriteRecord = "tolv-operation-writing";

inline constexpr const char* kMergeState = "MERGE_HEAD";
inline constexpr const char* kCherryPickState = "CHERRY_PICK_HEAD";
inline constexpr const char* kRevertState = "REVERT_HEAD";

// Records, flushed to disk, that the operation applying `applied` onto HEAD starts writing; it
// keeps its state in `state_file` (one of the three above).
GitStatus begin_operation_write(git_repository* repo, const char* state_file, const git_oid& applied);

// Removes the record (none is fine).
GitStatus end_operation_write(git_repository* repo);

// Writes `index` (the repository's) to its file. Where the operation's write was stopped, the
// user's own staging then keeps the record: the index still holds only part of the result.
GitStatus write_index_keeping_operation_record(git_repository* repo, git_index* index);

// Whether the merge, cherry-pick or revert in progress was stopped while writing its result: the
// record names the operation's state file, HEAD's commit, the commit of that file, the index and
// the reflog as they stand. A record that names others, or is not one Tolv wrote, tells nothing.
GitResult<bool> operation_write_stopped(git_repository* repo);

// Refuses, naming the operation, when the merge, cherry-pick or revert in progress was stopped
// while writing its result: the index may hold only part of its changes, even once staged, so
// committing it would record part of the operation as if whole.
GitStatus refuse_unwritten_result(git_repository* repo);

}  // namespace tolv::git
