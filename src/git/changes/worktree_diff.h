#pragma once
// The unstaged diff of the whole working tree, untracked files included, read in parts over
// threads: only the paths that may have changed are looked at, and each thread diffs a run of them.
#include <filesystem>
#include <optional>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/changes/diff_settings.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The diff's options for the working tree (untracked files with their content, type changes).
git_diff_options unstaged_diff_options(const DiffSettings& settings);

// Rename detection of the unstaged diff, unless `renames` is off.
GitStatus find_unstaged_renames(git_repository* repo, git_diff* diff, bool renames);

// The same records as one diff of every file; nothing when the working tree cannot be read in
// parts (then the caller diffs every file). `repo` is `repo_path` opened; the diff reads `index`,
// or the repository's own when none is given.
std::optional<GitResult<std::vector<FileDiff>>> diff_unstaged_in_parts(git_repository* repo,
                                                                      const std::filesystem::path& repo_path,
                                                                      bool renames, const DiffSettings& settings,
                                                                      git_index* index = nullptr);

}  // namespace tolv::git
