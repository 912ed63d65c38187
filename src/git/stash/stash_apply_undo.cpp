/*
 * Takes a snapshot of the index file and of each path a stash touches, and can write it back. keep
 * must run before the stash is applied, since it records the files as they are at that moment;
 * put_back then compares each one with the disk and rewrites only what differs. A kept entry
 * without bytes stands for a path where nothing existed, so putting it back means deleting what
 * has appeared there.
 */
#include "git/stash/stash_apply_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "git/core/index_write_lock.h"
#include "git/core/worktree_restore.h"
#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The paths a stash changes: its working-tree and index commits against its base, and its
// untracked files.
GitResult<std::vector<std::string>> stash_paths(git_repository* repo, const git_commit* stash) {
  // Parent 0 of a stash commit is its base, parent 1 the index commit and parent 2, when present,
  // the untracked files. A stash with untracked files therefore runs the loop for parents 1 and 2.
  std::vector<std::string> paths;
  Commit base;
  if (auto st = check(git_commit_parent(out(base), stash, 0)); !st) return fail(st.error());
  Tree base_tree;
  if (auto st = check(git_commit_tree(out(base_tree), base.get())); !st) return fail(st.error());
  Tree stash_tree;
  if (auto st = check(git_commit_tree(out(stash_tree), stash)); !st) return fail(st.error());
  if (auto st = add_differing_paths(repo, base_tree.get(), stash_tree.get(), paths); !st) return fail(st.error());
  for (unsigned parent = 1; parent < git_commit_parentcount(stash); ++parent) {
    Commit side;
    if (auto st = check(git_commit_parent(out(side), stash, parent)); !st) return fail(st.error());
    Tree side_tree;
    if (auto st = check(git_commit_tree(out(side_tree), side.get())); !st) return fail(st.error());
    // The index commit against the base; the untracked files' commit has no parent of its own.
    const git_tree* from = parent == 1 ? base_tree.get() : nullptr;
    if (auto st = add_differing_paths(repo, from, side_tree.get(), paths); !st) return fail(st.error());
  }
  // A file both staged and changed in the working tree is added more than once, but should be kept
  // once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// A file as it is now; none when it is not a regular file (left alone).
std::optional<std::pair<std::optional<std::string>, mode_t>> current_file(const fs::path& file) {
  struct stat st {};
  // The outer optional says whether to handle the path at all, the inner one whether it has bytes.
  // lstat does not follow symbolic links, so a link counts as not regular and is left alone.
  if (::lstat(file.c_str(), &st) != 0) return std::pair<std::optional<std::string>, mode_t>{std::nullopt, 0};
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644.
  return std::pair<std::optional<std::string>, mode_t>{read_file_bytes(file), st.st_mode & 07777};
}

GitStatus put_back_file(const fs::path& file, const std::optional<std::string>& bytes, mode_t mode) {
  struct stat now {};
  const bool present = ::lstat(file.c_str(), &now) == 0;
  // Nothing was here before the apply. Only a regular file or a symbolic link is unlinked; a
  // directory stays.
  if (!bytes) {
    if (present && (S_ISREG(now.st_mode) || S_ISLNK(now.st_mode)) && ::unlink(file.c_str()) != 0) {
      return fail(GitError::generic("Could not remove '" + file.string() + "': " + os_error_text(errno)));
    }
    return ok_unit;
  }
  // A file that already matches in bytes and mode is not rewritten, so its timestamps stay as they
  // are.
  if (present && S_ISREG(now.st_mode) && (now.st_mode & 07777) == mode && read_file_bytes(file) == bytes) {
    return ok_unit;
  }
  // The apply may have removed the directory along with its last file. An error is ignored because
  // the write that follows then fails and reports it.
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  if (auto written = platform::replace_file_atomically(file, *bytes); !written) {
    return fail(GitError::generic("Could not put back '" + file.string() + "': " + os_error_text(written.error())));
  }
  if (::chmod(file.c_str(), mode) != 0) {
    return fail(GitError::generic("Could not put back the mode of '" + file.string() + "': " + os_error_text(errno)));
  }
  return ok_unit;
}

}  // namespace

GitResult<StashApplyUndo> StashApplyUndo::keep(git_repository* repo, const git_commit* stash) {
  StashApplyUndo undo;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(GitError::generic("Bare repositories have no stash to apply"));
  undo.workdir_ = workdir;
  auto paths = stash_paths(repo, stash);
  if (!paths) return fail(paths.error());
  // Only regular files are kept; anything else at a path is left as libgit2 leaves it.
  const auto kept = [](std::string path, const fs::path& file) -> GitResult<std::optional<KeptFile>> {
    auto now = current_file(file);
    if (!now) return std::optional<KeptFile>();
    struct stat st {};
    // Missing bytes can mean an absent file or an unreadable one, and the second lstat tells them
    // apart. Recorded as absent, an unreadable file would be deleted by put_back.
    if (!now->first && ::lstat(file.c_str(), &st) == 0) {
      return fail(GitError::generic("Could not read '" + file.string() + "' before applying the stash"));
    }
    return std::optional<KeptFile>(KeptFile{std::move(path), std::move(now->first), now->second});
  };
  const fs::path index_file = repository_index_file(repo);
  auto index = kept(index_file.string(), index_file);
  if (!index) return fail(index.error());
  // When the index is not a regular file, index_ keeps its empty path, which put_back takes as
  // nothing to restore.
  if (*index) undo.index_ = std::move(**index);
  for (auto& path : *paths) {
    const fs::path file = undo.workdir_ / path;
    auto file_kept = kept(std::move(path), file);
    if (!file_kept) return fail(file_kept.error());
    if (*file_kept) undo.files_.push_back(std::move(**file_kept));
  }
  return undo;
}

// Files go first and the index last, and the first failure ends the run. A repeated call skips the
// files that already match.
GitStatus StashApplyUndo::put_back() const {
  for (const auto& kept : files_) {
    if (auto st = put_back_file(workdir_ / kept.path, kept.bytes, kept.mode); !st) return st;
  }
  if (index_.path.empty()) return ok_unit;
  return put_back_file(index_.path, index_.bytes, index_.mode);
}

}  // namespace tolv::git
