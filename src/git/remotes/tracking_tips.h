#pragma once
// The references a fetch writes, as they were when it began and when it took its write turn.
// A reference moved in between (a push recorded it, or the user's own `git fetch`) keeps its
// newer value, unless what the fetch brought descends from it, as Git's fetch does.
#include <map>
#include <optional>
#include <string>

#include <git2.h>

namespace tolv::git {

// The direct references the fetch refspecs of `remote` write to, by name, as hex ids.
using TrackingTips = std::map<std::string, std::string>;

TrackingTips tracking_tips(git_repository* repo, git_remote* remote);

// After the fetch wrote its tips: every reference whose value went from `began` to `at_turn`
// while the fetch transferred gets `at_turn`'s value back (or is removed again), unless the
// fetch moved it to a descendant of that value. `reflog` is the fetch's reflog message.
void keep_tips_moved_meanwhile(git_repository* repo, const TrackingTips& began, const TrackingTips& at_turn,
                               const std::string& reflog);

}  // namespace tolv::git
