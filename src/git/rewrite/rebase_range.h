#pragma once
// The commits a rebase onto a base replays, and the todo listing shown for them. Blocking.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

// Commits reachable from `tip` and not from `base`, merge commits left out, oldest first.
GitResult<std::vector<git_oid>> list_rebase_range(git_repository* repo, const git_oid& tip, const git_oid& base);

struct RebaseTodoEntry {
  std::string hash;        // 40 lower-case hexadecimal digits
  std::string short_hash;  // its first 7
  std::string message;     // the summary, or "(no commit message)"
};

Json to_json_value(const RebaseTodoEntry& entry);

inline constexpr const char* kBaseNotAncestor = "Rebase base must be an ancestor of the current branch";

// The todo for rebasing the current branch onto `base_commit` (a full hexadecimal id).
GitResult<std::vector<RebaseTodoEntry>> list_rebase_todo(const std::filesystem::path& repo_path,
                                                         const std::string& base_commit);

}  // namespace tolv::git
