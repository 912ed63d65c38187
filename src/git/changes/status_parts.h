#pragma once
// Status of a long literal pathspec in runs over threads, one status list per run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

// The status lists of `paths` (sorted, literal, without folder anchors) in run order, made with
// `options` on handles sharing `repo`'s index as already read. Each run adds the anchors of its
// own paths, so an entry may show in two lists. Nothing when the list must be made in one pass:
// too few paths to split, rename detection that may pair entries of two runs, or a failing run
// (the error to give is the one of the first path of all).
std::optional<std::vector<StatusList>> status_in_parts(git_repository* repo, const std::filesystem::path& repo_path,
                                                       const git_status_options& options,
                                                       const std::vector<std::string>& paths);

}  // namespace tolv::git
