#pragma once
// The working-tree status as flat rows: one row per change of the index or the working tree.
#include <filesystem>
#include <string>
#include <vector>

#include "git/changes/kept_index.h"
#include "git/changes/worktree_candidates.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

// One row; JSON [path, type, kind]. Types: "conflict", "index_added", "index_modified",
// "index_deleted", "index_renamed", "index_typechanged", "untracked", "wt_modified", "wt_deleted",
// "wt_renamed", "wt_typechanged". Kinds: "file", "submodule", "unsupported_path".
struct StatusEntry {
  std::string path;  // "/"-separated; an untracked folder ends with "/"
  std::string type;
  std::string kind;

  bool operator==(const StatusEntry&) const = default;
};

Json to_json_value(const StatusEntry& entry);

// Every row of the index and working tree; untracked folders are one row each. With `kept_index`,
// the index kept there is read (see kept_index.h). Blocking.
GitResult<std::vector<StatusEntry>> collect_status(const std::filesystem::path& repo_path,
                                                   WorktreeScan scan = WorktreeScan::changed_only,
                                                   KeptIndexSlot* kept_index = nullptr);

// False when no submodule can be registered: no gitlink in the index and no .gitmodules file in
// the working tree. A gitlink only HEAD still holds shows on its own status row.
bool may_register_submodules(git_repository* repo);

// Paths of the registered submodules; empty when they cannot be listed, and without the
// (costly) scan of HEAD when `may_register_submodules` is false.
std::vector<std::string> submodule_paths(git_repository* repo);

// The bytes of an entry's path: the new path of head-to-index, else the old path of index-to-worktree.
std::string status_entry_path(const git_status_entry& entry);

// Gitlink on either side of the entry, or its path equals a registered submodule path.
bool is_submodule_path(const git_status_entry& entry, const std::vector<std::string>& submodules);

// "unsupported_path", "submodule" or "file".
std::string status_entry_kind(const git_status_entry& entry, const std::vector<std::string>& submodules);

}  // namespace tolv::git
