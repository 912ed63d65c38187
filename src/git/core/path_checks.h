#pragma once
// Checks that repository operations run before they touch files or history. Blocking.
// Paths from the page are read as Linux reads them: "/" alone separates names, so a name holding
// "\" or ":" is the file of that name, and only a leading "/" makes a path absolute.
#include <filesystem>
#include <string>
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kPathOutsideWorktree = "Path must stay inside the repository worktree";

// A clean path relative to the working tree: its names only, joined by "/".
GitResult<std::filesystem::path> validate_repo_relative_path(std::string_view path);

// The path's names joined by "/"; prefix, root, "." and ".." are dropped.
std::string to_git_path(const std::filesystem::path& path);

// Fails when a folder of `relative` inside `workdir` is a symbolic link.
GitStatus ensure_no_symlinked_dirs(const std::filesystem::path& workdir, const std::filesystem::path& relative);

// Fails while the index has conflicts or anything (staged, unstaged, untracked) has changed.
GitStatus ensure_clean_worktree(git_repository* repo);

// Fails while Git reports an operation, the index has conflicts or a Tolv rebase awaits
// recovery; `action` names what the caller is about to do ("pull", "start a merge", ...).
GitStatus ensure_no_operation_in_progress(git_repository* repo, std::string_view action);

// The name placed in messages for a libgit2 repository state; empty for a clean state.
std::string_view repository_state_name(int state);

}  // namespace tolv::git
