#pragma once
// Checking out a list of files named exactly as written.
#include <functional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Runs `checkout` (for example git_checkout_index) with `options` limited to exactly `git_paths`.
// libgit2 strips "\" escapes from a checkout's path list even with
// GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH, so a name holding "\" would name another file ("a\b" as
// "ab"): such names go in a second run, escaped so that the pattern matches only themselves.
GitStatus checkout_exact_paths(git_checkout_options options, const std::vector<std::string>& git_paths,
                               const std::function<int(const git_checkout_options*)>& checkout);

}  // namespace tolv::git
