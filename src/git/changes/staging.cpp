#include "git/changes/staging.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "git/changes/intent_to_add.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/libgit2.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/session.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

// Whether `git add` leaves the entry at `git_path` as it is: an assume-unchanged entry, which git
// takes as up to date, and a skip-worktree one, outside what git's add updates.
bool left_out_of_add(git_index* index, const char* git_path) {
  const git_index_entry* entry = git_index_get_bypath(index, git_path, 0);
  return entry != nullptr &&
         ((entry->flags & GIT_INDEX_ENTRY_VALID) != 0 || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0);
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Stages each file below `folders` (their Git paths) as `git add <folder>` does, the way
// git_index_add_all applies its diff: a file gone from the tree leaves the index, any other (edited,
// of another type, untracked, in untracked folders too; ignored ones left out) is added. One diff of
// the index against the tree, limited to the folders, serves them all: git_index_add_all diffs the
// whole tree on every call, a whole scan per folder.
GitStatus stage_folders(git_repository* repo, git_index* index, std::vector<std::string> folders) {
  if (folders.empty()) return ok_unit;
  const bool whole_tree = std::find(folders.begin(), folders.end(), std::string()) != folders.end();
  if (whole_tree) folders.clear();
  const std::vector<std::string> scope = folders;
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                  GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  StrArrayView pathspec(std::move(folders));
  options.pathspec = *pathspec.get();
  Diff diff;
  if (auto made = check(git_diff_index_to_workdir(out(diff), repo, index, &options)); !made) return made;
  const std::size_t count = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (left_out_of_add(index, delta->old_file.path)) continue;
    const int applied = (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS) == 0
                            ? git_index_remove_bypath(index, delta->old_file.path)
                            : git_index_add_bypath(index, delta->new_file.path);
    if (auto done = check(applied); !done) return done;
  }
  // Intent-to-add entries whose files the diff found unchanged (empty files): git adds them too.
  for (const std::string& path : intent_to_add_paths(index, scope)) {
    if (auto done = check(git_index_add_bypath(index, path.c_str())); !done) return done;
  }
  return ok_unit;
}

// Stages one path: a file, link or deletion at once; a folder's Git path is added to `folders`.
GitStatus stage_one(git_index* index, const std::filesystem::path& workdir, const std::string& entry,
                    std::vector<std::string>& folders) {
  auto relative = validate_repo_relative_path(without_trailing_slashes(entry));
  if (!relative) return fail(relative.error());
  const std::string git_path = to_git_path(*relative);
  if (auto checked = ensure_no_symlinked_dirs(workdir, *relative); !checked) return fail(checked.error());
  if (left_out_of_add(index, git_path.c_str())) return ok_unit;

  std::error_code error;
  auto status = std::filesystem::symlink_status(workdir / *relative, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(to_git_error(error));
  if (error || status.type() == std::filesystem::file_type::not_found) {
    return check(git_index_remove_bypath(index, git_path.c_str()));
  }
  if (const char* kind = special_entry_kind(status.type())) {
    // libgit2 would wait on a FIFO for a writer, and stage a device as an empty file.
    return fail(GitError::generic("'" + git_path + "' is " + kind +
                                  ": can only add regular files, symbolic links or git-directories"));
  }
  if (status.type() != std::filesystem::file_type::directory) {
    return check(git_index_add_bypath(index, git_path.c_str()));
  }
  folders.push_back(git_path);
  return ok_unit;
}

// The index entry HEAD holds for `git_path`, with zeroed stat data so the next scan compares content.
git_index_entry head_entry(const git_tree_entry* tree_entry, const std::string& git_path) {
  git_index_entry entry{};
  entry.mode = git_tree_entry_filemode(tree_entry);
  git_oid_cpy(&entry.id, git_tree_entry_id(tree_entry));
  entry.path = git_path.c_str();
  return entry;
}

GitStatus unstage_one(git_index* index, git_tree* head_tree, const std::string& entry) {
  auto relative = validate_repo_relative_path(entry);
  if (!relative) return fail(relative.error());
  const std::string git_path = to_git_path(*relative);
  if (has_conflict_stages(index, git_path)) {
    return fail(GitError::generic("Cannot unstage conflicted path '" + entry + "'; resolve the conflict explicitly"));
  }
  if (head_tree == nullptr) {
    git_index_remove_bypath(index, git_path.c_str());  // unborn branch: a path missing from the index is fine
    return ok_unit;
  }
  TreeEntry tree_entry;
  int found = git_tree_entry_bypath(out(tree_entry), head_tree, git_path.c_str());
  if (found == GIT_ENOTFOUND) return check(git_index_remove_bypath(index, git_path.c_str()));
  if (auto looked_up = check(found); !looked_up) return fail(looked_up.error());
  if (git_tree_entry_type(tree_entry.get()) == GIT_OBJECT_TREE) {
    return fail(GitError::generic("Cannot unstage directory '" + entry + "'; select its files individually"));
  }
  const git_index_entry restored = head_entry(tree_entry.get(), git_path);
  return check(git_index_add(index, &restored));
}

}  // namespace

GitStatus stage_paths(const std::filesystem::path& repo_path, const std::vector<std::string>& paths) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir = git_repository_workdir(repo->get());
  if (workdir == nullptr) return fail(GitError::generic("Cannot stage in a bare repository"));
  auto index = load_index(repo->get());
  if (!index) return fail(index.error());
  std::vector<std::string> folders;
  for (const auto& entry : paths) {
    if (auto staged = stage_one(index->get(), workdir, entry, folders); !staged) return staged;
  }
  if (auto staged = stage_folders(repo->get(), index->get(), std::move(folders)); !staged) return staged;
  return write_index_keeping_operation_record(repo->get(), index->get());
}

GitStatus unstage_paths(const std::filesystem::path& repo_path, const std::vector<std::string>& paths) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto index = load_index(repo->get());
  if (!index) return fail(index.error());
  auto tree = head_tree(repo->get());
  if (!tree) return fail(tree.error());
  git_tree* head = *tree ? (*tree)->get() : nullptr;
  for (const auto& entry : paths) {
    if (auto unstaged = unstage_one(index->get(), head, entry); !unstaged) return unstaged;
  }
  return write_index_keeping_operation_record(repo->get(), index->get());
}

}  // namespace tolv::git
