#pragma once
// Stages or unstages chosen lines of one displayed hunk: the path's index text is rebuilt with
// the lines applied or taken back and written as its stage-0 entry. The working tree and HEAD
// are never written.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// `unstage` false: the hunk comes from the working-tree diff and its lines enter the index;
// true: it comes from the staged diff and its lines leave the index. An empty `positions` does
// nothing. Blocking; the caller holds git_write_lock.
GitStatus stage_hunk_lines(const std::filesystem::path& repo_path, std::string_view path, const DiffHunk& hunk,
                           const std::vector<std::size_t>& positions, bool unstage);

// The blocking body: checks that the diff is still current, then writes the index once.
GitStatus apply_lines_to_index(const std::filesystem::path& repo_path, const std::string& git_path,
                               const DiffHunk& hunk, const std::vector<std::size_t>& positions, bool unstage);

// Writes `text` as the path's stage-0 entry, keeping the entry's mode (else HEAD's, else 0100644).
GitStatus write_index_blob(git_repository* repo, const std::string& git_path, std::string_view text);

GitResult<bool> head_tree_has_path(git_repository* repo, const std::string& git_path);

// Whether the path's index entry is of another kind (file, symbolic link, submodule) than its
// working-tree entry (`against_head` false) or HEAD's entry (true); false when either has none.
// Such a change of type has no lines that can be staged or discarded one by one.
GitResult<bool> index_entry_type_changed(git_repository* repo, git_index* index, const std::string& git_path,
                                         bool against_head);

// The working file's text as its diff reads it: as git would stage it where a filter driver
// applies to it (the diff's lines are the driver's cleaned ones), else the file's own bytes.
Result<std::string> read_working_text_as_diffed(git_repository* repo, const std::string& git_path);

// The positions of the hunk's "add" and "del" lines whose `staged` flag equals `staged`.
std::vector<std::size_t> changed_line_positions(const DiffHunk& hunk, bool staged);

}  // namespace tolv::git
