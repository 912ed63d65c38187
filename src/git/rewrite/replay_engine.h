#pragma once
// The replay engine: rewrites one branch by replaying steps onto a base commit on a detached
// HEAD, keeping the continuation record current so a paused or interrupted replay can be
// continued or aborted later. The branch moves only at the end, and only while it still points
// at the tip it had when the replay started. Blocking; runs inside the command's locks.
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/replay_state.h"

namespace tolv::git {

enum class ReplayOutcome { Completed, Paused };

inline constexpr const char* kRebaseStoppedAtConflict =
    "Rebase stopped at a conflict. Resolve and stage the files, then Continue Operation or Abort Operation.";
inline constexpr const char* kPreviousRecordExists =
    "A previous Tolv rebase continuation record exists; inspect or abort it before starting another rebase";
// The way out of a rebase that can neither continue nor abort, named by the refusals that offer it.
inline constexpr const char* kQuitAndKeep = "Quit and keep everything as it is";
inline constexpr const char* kBranchMovedRefusing =
    "The original branch moved during the rebase; refusing to overwrite its new tip. Choose \"Quit and keep "
    "everything as it is\" to end the rebase and keep that branch, HEAD, the index and the files as they are";
inline constexpr const char* kCannotReadBranchTip = "Cannot read original branch tip";

// Starts a replay of `steps` (oldest first) onto `onto` for the branch `branch_ref`, whose tip is
// `original_head`. The caller has refused operations in progress and local changes. A stop at a
// conflict fails with kRebaseStoppedAtConflict and keeps the record; any other failure is rolled
// back with `abort_replay`.
GitStatus start_replay(git_repository* repo, const git_commit* onto, std::vector<ReplayStep> steps,
                       const std::string& branch_ref, const git_oid& original_head);

// Replays from `state.next_step` to the end and finishes. `continuing`: the step at `next_step`
// is already in the index; commit it without applying it again.
GitResult<ReplayOutcome> run_replay(git_repository* repo, ReplayState& state, bool continuing);

// Writes the continuation record.
GitStatus save_replay_state(git_repository* repo, const ReplayState& state);

// Forces index and files to `original_head` (removing what the replay may have added), puts the
// branch back on it, attaches HEAD and removes the record; refuses when the branch has moved or a
// lock file it would write is left behind.
GitStatus abort_replay(git_repository* repo, const ReplayState& state);

// Gives the replay up where it stands, as `git rebase --quit` does: removes the record and the
// state files of the replay's own stopped cherry-pick, leaving HEAD, every branch, the index and
// the files as they are. A state Git or the user made since is left alone.
GitStatus quit_replay(git_repository* repo, const ReplayState& state);

// One step onto HEAD: true when done (committed, amended or empty), false when it stopped at a
// conflict. Never advances `next_step`.
GitResult<bool> replay_step(git_repository* repo, const git_oid& commit_id, const ReplayAction& action,
                            ReplayState& state, bool continuing);

}  // namespace tolv::git
