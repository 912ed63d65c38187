#pragma once
// The index's version of a file as text, the base of line staging and discarding.
#include <string>
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kNotUtf8ForLines = "Line-level staging is unavailable for files that are not valid UTF-8";

// The stage-0 entry's blob, else HEAD's version, else the empty text (unborn HEAD, or a path
// HEAD does not hold). `git_path` uses "/" separators.
GitResult<std::string> read_index_text(git_repository* repo, std::string_view git_path);

// Fails for a path libgit2 cannot take as a C string.
GitStatus ensure_no_nul(std::string_view git_path);

}  // namespace tolv::git
