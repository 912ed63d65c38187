#pragma once
// Records the change a cherry-pick or revert left in the index as a new commit on HEAD, made by
// the `git` command line so that Git's identity settings, hooks and signing apply. Blocking.
#include <cstdint>
#include <filesystem>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// GIT_AUTHOR_DATE for a time in seconds and an offset in minutes east of UTC: "@<t> +hhmm".
std::string author_date_value(std::int64_t seconds, int offset_minutes);

// `git commit -m <message>`, with `--author=<name> <<email>>` and GIT_AUTHOR_DATE when an author
// is given (nullptr: Git's configured user and the current time).
GitStatus commit_applied_change(const std::filesystem::path& repo_path, const std::string& message,
                                const git_signature* author);

}  // namespace tolv::git
