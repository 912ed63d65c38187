#pragma once
// Continuing and aborting the operation that stopped at conflicts: the replay engine's rebase
// when its continuation record exists, otherwise Git's own merge, cherry-pick, revert, rebase or
// a bare conflicted index. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kRebaseComplete = "Rebase complete; restored the original branch";
inline constexpr const char* kRebasePausedAgain = "Rebase paused at another conflict; resolve it and continue";
inline constexpr const char* kRebaseAborted = "Aborted rebase and restored the original branch";
inline constexpr const char* kRebaseQuit =
    "Ended the rebase; HEAD, the branches, the index and the files are as they were";
inline constexpr const char* kBareConflictsAborted =
    "Aborted conflict resolution: conflicted and staged files are back at HEAD, unstaged changes were kept";

// The words of the forced way back that refusals of a plain abort offer.
inline constexpr const char* kDiscardAllAndAbort = "Discard all and abort";

// How an abort treats the working tree. `KeepLocalChanges` is `git`'s own abort (`reset --merge`):
// what the operation wrote goes back to HEAD, unstaged changes elsewhere stay, and a change the
// reset would overwrite is refused with its path. `DiscardAll` forces every tracked file back to
// HEAD and removes the new files at the operation's paths: the way back from an operation stopped
// while writing, whose changes cannot be told from the user's.
// `Quit` ends the operation where it stands, as `git rebase --quit` (and `--quit` of merge, cherry-pick and
// revert) does: the record and the operation's state go, HEAD, the branches, the index and the files stay.
// It is the way out of an operation that can neither continue nor abort (its branch moved, HEAD moved,
// a commit made meanwhile), and never moves anyone's commits.
enum class AbortMode { KeepLocalChanges, DiscardAll, Quit };

// A summary for the user, or why nothing could be continued.
GitResult<std::string> continue_operation(const std::filesystem::path& repo_path);
GitResult<std::string> abort_operation(const std::filesystem::path& repo_path,
                                       AbortMode mode = AbortMode::KeepLocalChanges);

// Whether the replay engine's continuation record is present; a damaged record is an error.
GitResult<bool> rebase_record_exists(const std::filesystem::path& repo_path);

}  // namespace tolv::git
