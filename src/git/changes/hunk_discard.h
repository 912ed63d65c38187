#pragma once
// Throws away chosen lines of one displayed hunk from the working file. The index and HEAD are
// never written: a deleted file comes back holding only the chosen removed lines, a new file loses
// the chosen added lines (and is deleted when nothing is left and the index does not know it).
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/core/git_error.h"

namespace tolv::git {

// An empty `selection` does nothing. Blocking; the caller holds git_write_lock.
GitStatus discard_hunk_lines(const std::filesystem::path& repo_path, std::string_view path, const DiffHunk& hunk,
                             const std::vector<std::size_t>& selection);

// The positions of every "add" and "del" line of the hunk.
std::vector<std::size_t> all_changed_positions(const DiffHunk& hunk);

}  // namespace tolv::git
