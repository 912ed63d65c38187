#pragma once
// Git's own bisect, driven through the `git` command line. Git keeps the bisect in the
// repository; a bisect is in progress exactly while `git bisect log` succeeds. Blocking.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::git {

GitResult<bool> bisect_in_progress(const std::filesystem::path& repo_path);

// `bad` and `good` arrive trimmed. Everything before `git bisect start` only reads.
GitResult<std::string> begin_bisect(const std::filesystem::path& repo_path, const std::string& bad,
                                    const std::string& good);

// "No bisect is in progress" unless one is; then `git bisect <words...>` and its trimmed output.
GitResult<std::string> run_bisect_step(const std::filesystem::path& repo_path, const std::vector<std::string>& words);

GitResult<std::string> mark_bisect_commit(const std::filesystem::path& repo_path, bool good);
GitResult<std::string> skip_bisect_commit(const std::filesystem::path& repo_path);
GitResult<std::string> end_bisect(const std::filesystem::path& repo_path);

}  // namespace tolv::git
