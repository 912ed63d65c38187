/*
 * Chooses again which old path each staged exact rename came from, among the old paths with the
 * same content. Renames whose two ids are equal are grouped by that id, lone staged deletions of
 * the same id join as further sources, and each group is then matched in path order. The result
 * holds the source of each matched target, the deletions now used up and the former sources that
 * no target took.
 */
#include "git/changes/status_renames.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "git/changes/rename_limit.h"
#include "git/changes/status_entries.h"
#include "git/core/oid_table.h"

namespace tolv::git {
namespace {

// The renames of one content: old and new paths, and the old paths libgit2 left deleted.
struct SameContent {
  std::vector<std::string> sources;
  std::vector<std::string> targets;
  // These paths are in sources as well; the set tells which of them already have a deletion row.
  std::unordered_set<std::string> deleted;
};

// Each target's source, in path order on both sides, as git picks it.
void pair_as_git(SameContent& group, ExactRenames& out) {
  std::sort(group.sources.begin(), group.sources.end());
  std::sort(group.targets.begin(), group.targets.end());
  const std::vector<std::string_view> sources(group.sources.begin(), group.sources.end());
  std::vector<bool> used(sources.size(), false);
  for (const auto& target : group.targets) {
    const auto picked = identical_source_of(target, sources, used);
    if (!picked) continue;
    used[*picked] = true;
    // If libgit2 paired b with x and left a deleted, and a is picked for x, then x maps to a, a
    // goes to now_paired and b to left_deleted.
    out.sources[target] = group.sources[*picked];
    if (group.deleted.contains(group.sources[*picked])) out.now_paired.insert(group.sources[*picked]);
  }
  for (std::size_t at = 0; at < sources.size(); ++at) {
    if (!used[at] && !group.deleted.contains(group.sources[at])) out.left_deleted.push_back(group.sources[at]);
  }
}

}  // namespace

ExactRenames exact_renames_as_git_pairs(const std::vector<const git_status_entry*>& entries) {
  OidMap<SameContent> groups;
  std::vector<const git_diff_delta*> deletions;
  for (const git_status_entry* entry : entries) {
    const git_diff_delta* staged = entry->head_to_index;
    if (staged == nullptr) continue;
    // A deletion alone: a row of its own that a rename may take.
    if (entry->status == GIT_STATUS_INDEX_DELETED) deletions.push_back(staged);
    if ((entry->status & GIT_STATUS_INDEX_RENAMED) == 0 || staged->similarity != 100 ||
        !git_oid_equal(&staged->old_file.id, &staged->new_file.id)) {
      continue;
    }
    auto& group = groups[staged->old_file.id];
    group.sources.emplace_back(staged->old_file.path);
    group.targets.emplace_back(staged->new_file.path);
  }
  // Needs the complete groups, since a deletion may come before the rename that creates its group.
  for (const git_diff_delta* deleted : deletions) {
    const auto group = groups.find(deleted->old_file.id);
    if (group == groups.end() || deleted->old_file.path == nullptr) continue;
    group->second.sources.emplace_back(deleted->old_file.path);
    group->second.deleted.emplace(deleted->old_file.path);
  }
  ExactRenames renames;
  for (auto& [id, group] : groups) {
    // A single source leaves nothing to choose, so libgit2's pairing stands.
    if (group.sources.size() > 1) pair_as_git(group, renames);
  }
  std::sort(renames.left_deleted.begin(), renames.left_deleted.end());
  return renames;
}

}  // namespace tolv::git
