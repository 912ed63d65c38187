#pragma once
// Linked worktrees of a repository: listing and adding one. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct WorktreeInfo {
  std::string name;
  std::string path;
  bool is_current = false;  // the active repository is this linked worktree
  bool is_valid = false;
  bool is_locked = false;
  std::optional<std::string> lock_reason;  // none when unlocked or locked without a reason
  bool is_prunable = false;
};

Json to_json_value(const WorktreeInfo& info);

// The linked worktrees, sorted by the lower-case form of their names (ties keep libgit2's order).
GitResult<std::vector<WorktreeInfo>> collect_worktrees(const std::filesystem::path& repo_path);

struct WorktreeRequest {
  std::string name;
  std::string branch_name;  // checked out in the new worktree; made at HEAD when missing
  std::string destination;  // absolute; its parent must exist, the folder itself must not
};

GitResult<WorktreeInfo> add_worktree(const std::filesystem::path& repo_path, const WorktreeRequest& request);

}  // namespace tolv::git
