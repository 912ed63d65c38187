/*
 * Moves chosen lines of a displayed hunk into or out of the index by rebuilding the path's whole
 * index text and writing it back as one entry. Control runs from argument checks to checks of
 * entry type, line endings and staleness, and the index is changed only after these succeed, so a
 * refusal leaves it as it was. Staging tests the hunk against both the working file and the index
 * text, while unstaging leaves the working file out. The final step picks between writing a blob
 * and removing the entry, which matters when the rebuilt text is empty.
 */
#include "git/changes/hunk_staging.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "git/changes/hunk_lines.h"
#include "git/core/filter_drivers.h"
#include "git/core/index_text.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

constexpr const char* kRefreshStale = "The file changed after its diff was displayed; refresh the diff and retry";

// The removal itself changes only the index in memory, so it must be followed by the index write
// to last beyond this call.
GitStatus remove_from_index(git_repository* repo, const std::string& git_path) {
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return opened;
  if (auto removed = check(git_index_remove_bypath(index.get(), git_path.c_str())); !removed) return removed;
  return write_index_keeping_operation_record(repo, index.get());
}

// The working file's permission bits are not read here, so an entry at 0100755 stays executable
// when only some of its lines are staged. A failed HEAD lookup is not reported but falls through
// to the default, like a path HEAD lacks.
git_filemode_t entry_mode(git_repository* repo, git_index* index, const std::string& git_path) {
  if (const git_index_entry* entry = git_index_get_bypath(index, git_path.c_str(), 0)) {
    return static_cast<git_filemode_t>(entry->mode);
  }
  // Two separate cases: the lookup may fail, or succeed without a tree to look in.
  if (auto tree = head_tree(repo); tree && tree.value()) {
    TreeEntry entry;
    if (git_tree_entry_bypath(out(entry), (*tree)->get(), git_path.c_str()) == 0) {
      return git_tree_entry_filemode(entry.get());
    }
  }
  return GIT_FILEMODE_BLOB;
}

enum class IndexedKind { file, link, submodule };

// Modes that are neither a link nor a submodule count as a file, so 0100644 against 0100755 is no
// change of kind and line staging stays available after a mode change.
IndexedKind indexed_kind_of_mode(std::uint32_t mode) {
  if (mode == GIT_FILEMODE_LINK) return IndexedKind::link;
  if (mode == GIT_FILEMODE_COMMIT) return IndexedKind::submodule;
  return IndexedKind::file;
}

// The link itself is examined, not its target. A directory found at the path counts as a
// submodule, whatever it holds. A missing path, a failed lookup or a bare repository gives
// nullopt, which index_entry_type_changed reads as no change.
std::optional<IndexedKind> working_indexed_kind(git_repository* repo, const std::string& git_path) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return std::nullopt;
  std::error_code error;
  switch (std::filesystem::symlink_status(std::filesystem::path(workdir) / git_path, error).type()) {
    case std::filesystem::file_type::regular: return IndexedKind::file;
    case std::filesystem::file_type::symlink: return IndexedKind::link;
    case std::filesystem::file_type::directory: return IndexedKind::submodule;
    default: return std::nullopt;
  }
}

// Empty when there is no HEAD tree or the path is not in it; other lookup failures stay errors, so
// they are not mistaken for an absent path.
GitResult<std::optional<IndexedKind>> head_indexed_kind(git_repository* repo, const std::string& git_path) {
  auto tree = head_tree(repo);
  if (!tree) return fail(tree.error());
  if (!tree.value()) return std::optional<IndexedKind>{};
  TreeEntry entry;
  const int rc = git_tree_entry_bypath(out(entry), (*tree)->get(), git_path.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<IndexedKind>{};
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  return std::optional<IndexedKind>{indexed_kind_of_mode(git_tree_entry_filemode(entry.get()))};
}

// A change of type is staged or unstaged whole; its lines are the two sides' contents, not edits.
GitStatus refuse_type_change(git_repository* repo, const std::string& git_path, bool unstage) {
  // A symbolic link in the working tree is refused as such by the working-file check.
  if (!unstage && working_indexed_kind(repo, git_path) == IndexedKind::link) return ok_unit;
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return opened;
  auto changed = index_entry_type_changed(repo, index.get(), git_path, unstage);
  if (!changed) return fail(changed.error());
  if (!*changed) return ok_unit;
  return fail(GitError::generic(unstage
      ? "Line staging is unavailable for a file whose type changed; unstage the whole file instead"
      : "Line staging is unavailable for a file whose type changed; stage the whole file instead"));
}

enum class WorkingEntry { Missing, Symlink, Present };

// Unlike working_indexed_kind, this keeps a missing entry apart from one that could not be
// examined, because a missing file is the expected state for a deletion hunk.
Result<WorkingEntry> inspect_working_entry(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(file, error);
  // Tested before the error code, since a missing path can set that code too; in the other order a
  // deleted file would be reported as a failure.
  if (status.type() == std::filesystem::file_type::not_found) return WorkingEntry::Missing;
  if (error) return fail(os_error_text(error));
  if (status.type() == std::filesystem::file_type::symlink) return WorkingEntry::Symlink;
  return WorkingEntry::Present;
}

// The working-tree side of a staging: the file still holds the hunk's new side.
GitStatus check_working_file(git_repository* repo, const std::string& git_path, const DiffHunk& hunk) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(GitError::generic("Cannot stage in a bare repository"));
  const std::filesystem::path root(workdir);
  // symlink_status leaves only the last path component unfollowed, so links among the parent
  // directories have to be ruled out first.
  if (auto safe = ensure_no_symlinked_dirs(root, git_path); !safe) return safe;

  auto entry = inspect_working_entry(root / git_path);
  if (!entry) return fail(GitError::generic(entry.error()));
  switch (*entry) {
    case WorkingEntry::Missing:
      // A deletion has no working text to compare; the absence of the file is itself the proof
      // that the diff still holds.
      if (hunk.is_deleted_file) return ok_unit;
      return fail(GitError::generic("The file disappeared after its diff was displayed; refresh the diff and retry"));
    case WorkingEntry::Symlink:
      return fail(GitError::generic("Line staging is unavailable for symbolic links; stage the file instead"));
    case WorkingEntry::Present:
      break;
  }
  if (hunk.is_deleted_file) {
    return fail(GitError::generic("The deleted file changed after its diff was displayed; refresh the diff and retry"));
  }
  if (hunk.old_start == 0) return ok_unit;  // a new file is compared whole below

  auto text = read_working_text_as_diffed(repo, git_path);
  if (!text) return fail(GitError::generic("Failed to verify the file before staging: " + text.error()));
  if (auto uniform = ensure_uniform_line_endings(*text); !uniform) return uniform;
  // A trial run whose text is discarded. It takes back the whole hunk, not just the selection, so
  // that unselected lines are verified too: for context a, removed b and added c, the working text
  // must still hold a and c.
  if (!remove_hunk_lines(*text, hunk, std::nullopt)) return fail(GitError::generic(kRefreshStale));
  return ok_unit;
}

// A new file's hunk is compared as a whole with the side it came from.
GitStatus check_new_file_side(git_repository* repo, const std::string& git_path, const DiffHunk& hunk,
                              const std::string& base, bool unstage) {
  // Applied in full to an empty text, the hunk yields the new file's entire content, which is then
  // compared with the index text when unstaging or the working text when staging.
  auto expected = apply_hunk_lines("", hunk, std::nullopt);
  if (!expected) return fail(expected.error());
  if (unstage) {
    if (base != *expected) {
      return fail(GitError::generic("The staged added file no longer matches its diff; refresh the diff and retry"));
    }
    return ok_unit;
  }
  auto text = read_working_text_as_diffed(repo, git_path);
  if (!text) return fail(GitError::generic("Failed to verify the added file before staging: " + text.error()));
  if (*text != *expected) {
    return fail(GitError::generic("The added file changed after its diff was displayed; refresh the diff and retry"));
  }
  return ok_unit;
}

}  // namespace

// The repository must have a working tree; on the staging path check_working_file has established
// that before either caller gets here. An empty optional from the first read means no filter
// driver applies, and only then are the file's bytes read directly.
Result<std::string> read_working_text_as_diffed(git_repository* repo, const std::string& git_path) {
  auto cleaned = read_cleaned_if_driven(repo, git_path);
  if (!cleaned) return fail(cleaned.error().message);
  if (*cleaned) return std::move(**cleaned);
  return read_utf8_file(std::filesystem::path(git_repository_workdir(repo)) / git_path);
}

// The results index hunk.lines itself, context lines included, as LineSelection expects. For a
// context line, a staged "del" and an unstaged "add", asking for unstaged lines gives 2.
std::vector<std::size_t> changed_line_positions(const DiffHunk& hunk, bool staged) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const auto& line = hunk.lines[i];
    if ((line.line_type == "add" || line.line_type == "del") && line.staged == staged) positions.push_back(i);
  }
  return positions;
}

// Arguments are checked before a repository is opened. The path is validated before it is turned
// into git's form, and apply_lines_to_index does not repeat these checks, so direct callers must
// supply a path and positions that already satisfy them.
GitStatus stage_hunk_lines(const std::filesystem::path& repo_path, std::string_view path, const DiffHunk& hunk,
                           const std::vector<std::size_t>& positions, bool unstage) {
  if (positions.empty()) return ok_unit;
  if (auto inside = ensure_positions_in_hunk(hunk, positions); !inside) return inside;
  if (auto real = ensure_shown_name_is_real(path); !real) return real;
  auto relative = validate_repo_relative_path(path);
  if (!relative) return fail(relative.error());
  return apply_lines_to_index(repo_path, to_git_path(*relative), hunk, positions, unstage);
}

// With index text a, b and a hunk of context a, removed b, added c, staging position 2 alone gives
// a, b, c, while positions 1 and 2 give a, c.
GitStatus apply_lines_to_index(const std::filesystem::path& repo_path, const std::string& git_path,
                               const DiffHunk& hunk, const std::vector<std::size_t>& positions, bool unstage) {
  ensure_libgit2();
  auto opened = open_repository(repo_path);
  if (!opened) return fail(opened.error());
  const Repository repo = std::move(opened.value());
  if (auto whole = refuse_type_change(repo.get(), git_path, unstage); !whole) return whole;

  auto base = read_index_text(repo.get(), git_path);
  if (!base) return fail(base.error());
  if (auto uniform = ensure_uniform_line_endings(*base); !uniform) return uniform;

  // A staged diff lies between HEAD and the index, so later edits to the working file must not
  // block unstaging.
  if (!unstage) {
    if (auto current = check_working_file(repo.get(), git_path, hunk); !current) return current;
  }
  if (hunk.is_new_file) {
    if (auto whole = check_new_file_side(repo.get(), git_path, hunk, *base, unstage); !whole) return whole;
  }

  const LineSelection selection(positions);
  // The index holds the old side of a working-tree diff but the new side of a staged one, hence
  // the opposite operations on the same base text.
  auto updated = unstage ? remove_hunk_lines(*base, hunk, selection) : apply_hunk_lines(*base, hunk, selection);
  if (!updated) return fail(updated.error());

  // Once an added file has lost all its text, keeping the entry would leave an empty file staged.
  // It is removed if HEAD lacks the path; otherwise the path stays with empty content. A partial
  // unstage leaves text and goes to the last write.
  if (unstage && hunk.is_new_file && updated->empty()) {
    auto in_head = head_tree_has_path(repo.get(), git_path);
    if (!in_head) return fail(in_head.error());
    if (!*in_head) return remove_from_index(repo.get(), git_path);  // untracked again
    return write_index_blob(repo.get(), git_path, "");
  }
  // Empty text alone does not prove a deletion, so the path is looked at again just before the
  // write. The entry is removed only if the file is confirmed missing; otherwise an empty blob is
  // written.
  if (!unstage && hunk.is_deleted_file && updated->empty()) {
    const std::filesystem::path file = std::filesystem::path(git_repository_workdir(repo.get())) / git_path;
    auto entry = inspect_working_entry(file);
    if (entry && *entry == WorkingEntry::Missing) return remove_from_index(repo.get(), git_path);
    return write_index_blob(repo.get(), git_path, "");
  }
  return write_index_blob(repo.get(), git_path, *updated);
}

// The zeroed entry means stage 0. libgit2 stores the text as a blob and fills in its id, so only
// mode and path are set, and the mode is looked up before the old entry is replaced.
GitStatus write_index_blob(git_repository* repo, const std::string& git_path, std::string_view text) {
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return opened;
  git_index_entry entry{};
  entry.mode = entry_mode(repo, index.get(), git_path);
  entry.path = git_path.c_str();
  if (auto added = check(git_index_add_from_buffer(index.get(), &entry, text.data(), text.size())); !added) {
    return added;
  }
  return write_index_keeping_operation_record(repo, index.get());
}

// An index entry of mode 0100644 with a symbolic link in the working tree gives true; with no
// working file it gives false, leaving that case to the deletion checks.
GitResult<bool> index_entry_type_changed(git_repository* repo, git_index* index, const std::string& git_path,
                                         bool against_head) {
  const git_index_entry* entry = git_index_get_bypath(index, git_path.c_str(), 0);
  if (entry == nullptr) return false;
  std::optional<IndexedKind> other;
  if (against_head) {
    auto in_head = head_indexed_kind(repo, git_path);
    if (!in_head) return fail(in_head.error());
    other = *in_head;
  } else {
    other = working_indexed_kind(repo, git_path);
  }
  return other.has_value() && *other != indexed_kind_of_mode(entry->mode);
}

// A repository without a HEAD tree counts as not having the path, so before the first commit a
// fully unstaged new file becomes untracked.
GitResult<bool> head_tree_has_path(git_repository* repo, const std::string& git_path) {
  auto tree = head_tree(repo);
  if (!tree) return fail(tree.error());
  if (!tree.value()) return false;
  TreeEntry entry;
  int rc = git_tree_entry_bypath(out(entry), (*tree)->get(), git_path.c_str());
  if (rc == 0) return true;
  if (rc == GIT_ENOTFOUND) return false;
  return fail(GitError::from_libgit2(rc));
}

}  // namespace tolv::git
