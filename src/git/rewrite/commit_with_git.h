#pragma once
// Every commit that history rewriting makes is recorded by the installed `git` command line from
// the current index, so the repository's identity, hooks and signing settings apply. Blocking.
#include <cstdint>
#include <filesystem>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// GIT_AUTHOR_DATE for a time in seconds since the epoch and an offset in minutes east of UTC:
// "@<seconds> <sign><hh><mm>".
std::string author_date_value(std::int64_t seconds, std::int32_t offset_minutes);

// `git commit -F - [--amend] [--author=<name> <email>]` with the message bytes on standard input
// (any size; bytes that are not UTF-8 are taken by git as it takes them from `git cherry-pick`);
// with an author, its name and address go as their bytes and its date through GIT_AUTHOR_DATE.
// The committer is whatever `git` takes.
GitStatus commit_with_git(const std::filesystem::path& workdir, const std::string& message,
                          const git_signature* author, bool amend);

}  // namespace tolv::git
