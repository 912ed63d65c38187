#pragma once
// What the repository's configuration asks of the hunks of every diff the page shows, read once
// per diff.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct DiffSettings {
  bool indent_heuristic = true;  // "diff.indentHeuristic": on unless set false, as in git
};

// Fails only when the configuration cannot be opened.
GitResult<DiffSettings> read_diff_settings(git_repository* repo);

// The library's defaults (three lines of context), a change of type as one entry, and `settings`.
git_diff_options diff_options(const DiffSettings& settings);

}  // namespace tolv::git
