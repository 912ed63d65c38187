#pragma once
// Files a write has libgit2 open that the check of every command does not cover: the ignore and
// attribute files of the working tree's folders below its top, which libgit2 reads as it walks
// the folders a write touches (a checkout's, a stash's, staging's filters and untracked files),
// and the Git directory's references, reflogs and operation state files. One that is a FIFO would
// hold the write, and its repository's writers and quitting with it, for ever. Writers are refused
// on such a file before they start instead.
#include <filesystem>
#include <optional>
#include <string>

namespace tolv::git {

// Why a write is refused: "'sub/.gitattributes' is a FIFO, not a regular file" for the first
// ".gitignore" or ".gitattributes" below the top of `workdir` (a link followed) that is a FIFO,
// socket or device; none when there is none. Every folder is read once, its entries' types taken
// from the listing; Git directories and nested repositories (a folder holding ".git") are not
// entered, nor are links to folders, as libgit2 enters neither.
std::optional<std::string> special_worktree_rule_file(const std::filesystem::path& workdir);

// The same for the Git directory's files a write reads or appends to beyond those every command
// checks: loose references and reflogs (libgit2 opens a reflog to append to it, which waits on a
// FIFO for a reader) and the state files of a merge, cherry-pick or revert. For a repository
// whose other files passed their check (libgit2 opens it to find its folders).
std::optional<std::string> special_git_dir_write_place(const std::filesystem::path& repo_path);

}  // namespace tolv::git
