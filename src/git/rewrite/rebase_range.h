#pragma once
// The commits a rebase onto a base replays, and the todo listing shown for them. Blocking.
#include <filesystem>
#include <optional>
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

// The range base..HEAD needs `base` to be a proper ancestor of `head`. With a separate onto commit
// (a pull onto the upstream) `base` may be HEAD itself: nothing of the branch's own is replayed.
GitStatus check_rebase_base(git_repository* repo, const git_oid& head, const git_oid& base, bool separate_onto);

// The todo for replaying the current branch's commits after `base_commit` (a full hexadecimal id),
// onto `onto_commit` when given, else onto the base.
GitResult<std::vector<RebaseTodoEntry>> list_rebase_todo(const std::filesystem::path& repo_path,
                                                         const std::string& base_commit,
                                                         const std::optional<std::string>& onto_commit = std::nullopt);

}  // namespace tolv::git
