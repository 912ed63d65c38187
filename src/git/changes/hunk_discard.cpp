/*
 * Throws away chosen hunk lines by rebuilding the file's text in memory and replacing the file in
 * one go. Path checks and a look at the file's type come first, then the text is compared with
 * what the hunk displayed, and only after that does anything on disk change. A path that is gone
 * is compared through the index instead, checked out, and then given the chosen lines. Helpers
 * that take a repository path open it for themselves.
 */
#include "git/changes/hunk_discard.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "git/changes/hunk_lines.h"
#include "git/changes/hunk_staging.h"
#include "git/core/checkout_paths.h"
#include "git/core/filter_drivers.h"
#include "git/core/index_text.h"
#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDeletedChanged =
    "The deleted file changed after its diff was displayed; refresh the diff and retry";

// Returns a path of its own, since the text libgit2 gives belongs to the repository handle, which
// goes when this returns.
GitResult<fs::path> open_discard_worktree(const fs::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir = git_repository_workdir(repo->get());
  if (workdir == nullptr) return fail(GitError::generic("Cannot discard in a bare repository"));
  return fs::path(workdir);
}

GitResult<bool> has_stage0_entry(git_repository* repo, const std::string& git_path) {
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  return git_index_get_bypath(index.get(), git_path.c_str(), 0) != nullptr;
}

// The entry is looked for before the text is read, so that a path dropped from the index since the
// diff was made fails with a message of its own.
GitResult<std::string> read_deleted_index_text(const fs::path& repo_path, const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto present = has_stage0_entry(repo->get(), git_path);
  if (!present) return fail(present.error());
  if (!*present) return fail(GitError::generic("Deleted path is no longer present in the index"));
  return read_index_text(repo->get(), git_path);
}

GitResult<bool> is_untracked_in_index(const fs::path& repo_path, const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto present = has_stage0_entry(repo->get(), git_path);
  if (!present) return fail(present.error());
  return !*present;
}

GitStatus checkout_path_from_index(const fs::path& repo_path, const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo->get())); !opened) return opened;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  return checkout_exact_paths(options, {git_path}, [&](const git_checkout_options* exact) {
    return git_checkout_index(repo->get(), index.get(), exact);
  });
}

GitError plain(std::string message) { return GitError::generic(std::move(message)); }

GitStatus refuse_discard_of_type_change(const fs::path& repo_path, const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo->get())); !opened) return opened;
  auto changed = index_entry_type_changed(repo->get(), index.get(), git_path, false);
  if (!changed) return fail(changed.error());
  if (*changed) return fail(plain("Partial discard is unavailable for a file whose type changed; discard the whole file instead"));
  return ok_unit;
}

}  // namespace

// Positions index `hunk.lines`, context lines counted too, and come out ascending: a hunk of
// context, del, add, context gives {1, 2}. The result fits the `selection` of discard_hunk_lines.
std::vector<std::size_t> all_changed_positions(const DiffHunk& hunk) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    if (hunk.lines[i].line_type == "add" || hunk.lines[i].line_type == "del") positions.push_back(i);
  }
  return positions;
}

GitStatus discard_hunk_lines(const fs::path& repo_path, std::string_view path, const DiffHunk& hunk,
                             const std::vector<std::size_t>& selection) {
  if (selection.empty()) return ok_unit;
  if (auto inside = ensure_positions_in_hunk(hunk, selection); !inside) return inside;
  if (auto real = ensure_shown_name_is_real(path); !real) return real;
  auto relative = validate_repo_relative_path(path);
  if (!relative) return fail(relative.error());
  const std::string git_path = to_git_path(*relative);
  if (auto clean = ensure_no_nul(git_path); !clean) return clean;

  auto workdir = open_discard_worktree(repo_path);
  if (!workdir) return fail(workdir.error());
  // A link in place of a parent folder would send the reads and the replacement below to a file
  // other than the one the diff named.
  if (auto safe = ensure_no_symlinked_dirs(*workdir, *relative); !safe) return safe;
  const fs::path file = *workdir / git_path;

  bool missing_file = false;
  std::error_code lstat_error;
  auto status = fs::symlink_status(file, lstat_error);
  // Tested before the error code, as a missing path may come back with one too. Only the hunk of a
  // deleted file may lack its file; for other hunks the same state is a failure.
  if (status.type() == fs::file_type::not_found && hunk.is_deleted_file) {
    missing_file = true;
  } else if (status.type() == fs::file_type::not_found || lstat_error) {
    auto cause = lstat_error ? os_error_text(lstat_error) : os_error_text(ENOENT);
    return fail(plain("Failed to inspect file before discarding lines: " + cause));
  } else if (status.type() != fs::file_type::regular) {
    return fail(plain("Partial discard is only supported for regular files"));
  }
  if (!missing_file) {
    if (auto whole = refuse_discard_of_type_change(repo_path, git_path); !whole) return whole;
  }

  std::string current;
  bool driven = false;
  if (missing_file) {
    // With no selection, a deleted-file hunk yields all its removed lines joined, which is the
    // full text the diff showed as deleted. The index must still hold exactly that, or the chosen
    // lines could belong to an older version.
    auto expected = remove_hunk_lines("", hunk, std::nullopt);
    if (!expected) return fail(expected.error());
    auto indexed = read_deleted_index_text(repo_path, git_path);
    if (!indexed) return fail(indexed.error());
    if (auto uniform = ensure_uniform_line_endings(*indexed); !uniform) return uniform;
    if (*indexed != *expected) return fail(plain(kDeletedChanged));
  } else {
    // A file a filter driver cleans is read, and written back, as git's "checkout -p" does: its
    // lines are the cleaned ones the diff shows, and the result is smudged again.
    auto repo = open_repository(repo_path);
    if (!repo) return fail(repo.error());
    auto cleaned = read_cleaned_if_driven(repo->get(), git_path);
    if (!cleaned) return fail(plain("Failed to read file: " + cleaned.error().message));
    driven = cleaned->has_value();
    auto text = driven ? Result<std::string>(std::move(**cleaned)) : read_utf8_file(file);
    if (!text) return fail(plain("Failed to read file: " + text.error()));
    current = std::move(text.value());
  }
  // The new text is joined again with a single line ending, so a file that mixes them would change
  // in lines nobody chose: "a\r\nb\n" would gain a "\r" after b.
  if (auto uniform = ensure_uniform_line_endings(current); !uniform) return uniform;

  // For a new file remove_hunk_lines builds its result from the hunk alone and ignores `current`.
  // This comparison is what keeps later edits from being lost in the replacement.
  if (hunk.is_new_file) {
    auto whole = apply_hunk_lines("", hunk, std::nullopt);
    if (!whole) return fail(whole.error());
    if (*whole != current) {
      return fail(plain("The added file changed after its diff was displayed; refresh the diff and retry"));
    }
  } else if (hunk.is_deleted_file && !current.empty()) {
    return fail(plain(kDeletedChanged));
  }

  // For an added file of a, b, c, selection {1} gives "a\nc\n"; for a deleted file with the same
  // lines it gives "b\n", as there the chosen lines are those that return.
  auto updated = remove_hunk_lines(current, hunk, LineSelection(selection));
  if (!updated) return fail(updated.error());

  // An empty result deletes the file only when the index has no entry for it. A file the index
  // knows goes on to be written empty, not removed.
  if (hunk.is_new_file && updated->empty()) {
    auto untracked = is_untracked_in_index(repo_path, git_path);
    if (!untracked) return fail(untracked.error());
    if (*untracked) {
      std::error_code error;
      // A false return without an error means the file was already gone, which counts as done.
      if (!fs::remove(file, error) && error) {
        return fail(plain("Failed to remove discarded untracked file: " + os_error_text(error)));
      }
      return ok_unit;
    }
  }

  if (missing_file) {
    if (auto restored = checkout_path_from_index(repo_path, git_path); !restored) return restored;
  }
  if (driven) {
    auto repo = open_repository(repo_path);
    if (!repo) return fail(repo.error());
    auto smudged = smudge_for_path(repo->get(), git_path, *updated);
    if (!smudged) return fail(smudged.error());
    *updated = std::move(*smudged);
  }
  // Replaced whole, never rewritten in place: the working file may hold work that exists nowhere else.
  if (auto written = platform::replace_file_atomically(file, *updated); !written) {
    const std::string cause = os_error_text(written.error());
    if (!missing_file) return fail(plain("Failed to write file: " + cause));
    // The path was missing before this call, so it is cleared again after a failed write, or the
    // full index text could stay behind. Only a failure of this removal is added to the message.
    std::error_code error;
    fs::remove(file, error);
    if (!error) return fail(plain("Failed to write file: " + cause));
    return fail(plain("Failed to write discarded lines: " + cause +
                      "; also failed to restore the deleted path: " + os_error_text(error)));
  }
  return ok_unit;
}

}  // namespace tolv::git
