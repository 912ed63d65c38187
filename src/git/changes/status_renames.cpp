#include "git/changes/status_renames.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "git/changes/rename_limit.h"
#include "git/core/oid_table.h"

namespace tolv::git {
namespace {

// The renames of one content: old and new paths, each side in path order.
struct SameContent {
  std::vector<std::string> sources;
  std::vector<std::string> targets;
};

// Each target's source as git picks it among the group's sources.
void pair_as_git(SameContent& group, bool by_target, std::unordered_map<std::string, std::string>& out) {
  std::sort(group.sources.begin(), group.sources.end());
  std::sort(group.targets.begin(), group.targets.end());
  const std::vector<std::string_view> sources(group.sources.begin(), group.sources.end());
  std::vector<bool> used(sources.size(), false);
  std::unordered_map<std::string, std::string> pairs;
  for (const auto& target : group.targets) {
    const auto picked = identical_source_of(target, sources, used);
    if (!picked) continue;
    used[*picked] = true;
    if (by_target) out[target] = group.sources[*picked];
    else out[group.sources[*picked]] = target;
  }
}

std::optional<git_oid> worktree_id(git_repository* repo, const git_diff_file& file) {
  if ((file.flags & GIT_DIFF_FLAG_VALID_ID) != 0 && !git_oid_is_zero(&file.id)) return file.id;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || file.path == nullptr || file.mode != GIT_FILEMODE_BLOB) return std::nullopt;
  git_oid id;
  if (git_repository_hashfile(&id, repo, (std::string(workdir) + file.path).c_str(), GIT_OBJECT_BLOB, file.path) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

}  // namespace

ExactRenamePairs exact_renames_as_git_pairs(git_repository* repo, const std::vector<StatusList>& lists) {
  OidMap<SameContent> staged, unstaged;
  for (const auto& list : lists) {
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_status_entry* entry = git_status_byindex(list.get(), i);
      if (entry == nullptr) continue;
      const git_diff_delta* index = entry->head_to_index;
      if ((entry->status & GIT_STATUS_INDEX_RENAMED) != 0 && index != nullptr && index->similarity == 100 &&
          git_oid_equal(&index->old_file.id, &index->new_file.id)) {
        auto& group = staged[index->old_file.id];
        group.sources.emplace_back(index->old_file.path);
        group.targets.emplace_back(index->new_file.path);
      }
      const git_diff_delta* worktree = entry->index_to_workdir;
      if ((entry->status & GIT_STATUS_WT_RENAMED) != 0 && worktree != nullptr && worktree->similarity == 100) {
        const auto id = worktree_id(repo, worktree->new_file);
        if (!id || !git_oid_equal(&*id, &worktree->old_file.id)) continue;
        auto& group = unstaged[*id];
        group.sources.emplace_back(worktree->old_file.path);
        group.targets.emplace_back(worktree->new_file.path);
      }
    }
  }
  ExactRenamePairs pairs;
  for (auto& [id, group] : staged) {
    if (group.sources.size() > 1) pair_as_git(group, true, pairs.staged);
  }
  for (auto& [id, group] : unstaged) {
    if (group.sources.size() > 1) pair_as_git(group, false, pairs.unstaged);
  }
  return pairs;
}

}  // namespace tolv::git
