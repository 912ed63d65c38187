#pragma once
// The ignore and attribute files of the working tree's folders below its top. libgit2 reads them
// as it walks the folders a write touches (a checkout's, a stash's, staging's filters and
// untracked files); one that is a FIFO would hold the write, and its repository's writers and
// quitting with it, for ever. Writers are refused on such a file before they start instead.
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

}  // namespace tolv::git
