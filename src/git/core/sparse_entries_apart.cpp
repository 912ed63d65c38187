#include "git/core/sparse_entries_apart.h"

#include <git2/sys/index.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "git/core/kept_entry_bits.h"
#include "git/core/missing_folders.h"
#include "git/core/repository_open.h"
#include "git/core/sparse_cone.h"

namespace tolv::git {

namespace fs = std::filesystem;

namespace {

GitStatus remove_entry(git_index* index, const char* path) {
  for (int stage = 0; stage <= 3; ++stage) {
    if (git_index_get_bypath(index, path, stage) == nullptr) continue;
    if (auto removed = check(git_index_remove(index, path, stage)); !removed) return removed;
  }
  return ok_unit;
}

}  // namespace

GitResult<std::optional<SparseEntriesApart>> SparseEntriesApart::find(git_repository* repo, const git_tree* target) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || target == nullptr || !is_sparse_checkout(repo)) return std::optional<SparseEntriesApart>();
  const auto cone = read_sparse_cone(git_repository_path(repo));
  if (!cone) return std::optional<SparseEntriesApart>();
  auto head = head_tree(repo);
  if (!head) return fail(head.error());
  if (!*head) return std::optional<SparseEntriesApart>();
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  Diff moved;
  if (auto made = check(git_diff_tree_to_tree(out(moved), repo, (*head)->get(), const_cast<git_tree*>(target), nullptr));
      !made) {
    return fail(made.error());
  }
  // From HEAD to the target: a path HEAD lacks is one the checkout adds, one the target lacks one it
  // removes; one both have changes. Each outside the cone, its entry skip-worktree as HEAD has it
  // (none for a new path), with no file there. A staged change there is left to the checkout.
  SparseEntriesApart apart;
  MissingFolders missing{fs::path(workdir)};
  const std::size_t moves = git_diff_num_deltas(moved.get());
  std::vector<bool> moved_apart(moves, false);
  for (std::size_t i = 0; i < moves; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(moved.get(), i);
    const bool added = delta->status == GIT_DELTA_ADDED;
    const char* path = added ? delta->new_file.path : delta->old_file.path;
    if (cone->holds(path) || delta->old_file.mode == GIT_FILEMODE_COMMIT || delta->new_file.mode == GIT_FILEMODE_COMMIT) {
      continue;  // files and links
    }
    const git_index_entry* entry = git_index_get_bypath(index->get(), path, 0);
    if (added ? entry != nullptr
              : entry == nullptr || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0 ||
                    entry->mode != delta->old_file.mode || git_oid_equal(&entry->id, &delta->old_file.id) == 0) {
      continue;
    }
    if (!missing.absent(path)) continue;
    apart.paths_.emplace(path);
    moved_apart[i] = true;
  }
  if (apart.paths_.empty()) return std::optional<SparseEntriesApart>();
  if (auto kept = check(git_tree_dup(out(apart.target_), const_cast<git_tree*>(target))); !kept) return fail(kept.error());
  // HEAD's tree with the entries apart as the target has them: the target's tree with every other
  // path where HEAD differs from it as HEAD has it. Made from the whole tree at once, then path by
  // path only where the two differ inside the cone (and where files stand outside it): a far
  // checkout changes thousands of entries outside a small cone.
  if (auto made = check(git_index_new(out(apart.baseline_))); !made) return fail(made.error());
  if (auto read = check(git_index_read_tree(apart.baseline_.get(), target)); !read) return fail(read.error());
  for (std::size_t i = 0; i < moves; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(moved.get(), i);
    if (moved_apart[i]) continue;
    if (delta->status == GIT_DELTA_ADDED) {
      if (auto removed = remove_entry(apart.baseline_.get(), delta->new_file.path); !removed) return fail(removed.error());
      continue;
    }
    git_index_entry as_head{};
    as_head.path = delta->old_file.path;
    as_head.id = delta->old_file.id;
    as_head.mode = delta->old_file.mode;
    if (auto added = check(git_index_add(apart.baseline_.get(), &as_head)); !added) return fail(added.error());
  }
  return std::optional<SparseEntriesApart>(std::move(apart));
}

GitStatus SparseEntriesApart::apply(git_index* index) const {
  // The index the checkout left, with the target's entries at the paths apart: the target's tree
  // read into it at once (which keeps the stat data of the entries it already holds as the target
  // has them), then every other path where it differed from the target as it was, with the bits
  // and the resolved conflicts it held.
  Diff left;
  if (auto made = check(git_diff_tree_to_index(out(left), git_index_owner(index), target_.get(), index, nullptr)); !made) {
    return made;
  }
  struct Held {
    std::string path;
    git_index_entry entry{};
  };
  std::vector<Held> differing;
  const std::size_t deltas = git_diff_num_deltas(left.get());
  for (std::size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(left.get(), i);
    const char* path = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
    if (paths_.contains(std::string_view(path))) continue;
    for (int stage = 0; stage <= 3; ++stage) {
      if (const git_index_entry* entry = git_index_get_bypath(index, path, stage)) differing.push_back({path, *entry});
    }
    if (git_index_get_bypath(index, path, 0) == nullptr) differing.push_back({path, {}});  // none: taken out
  }
  std::vector<std::pair<std::string, std::uint16_t>> bits;  // of the entries the target has as they are
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (entry->flags_extended != 0 && git_index_entry_stage(entry) == 0 && !paths_.contains(std::string_view(entry->path))) {
      bits.emplace_back(entry->path, entry->flags_extended);
    }
  }
  std::vector<std::pair<std::string, git_index_reuc_entry>> resolved;
  for (std::size_t i = 0; i < git_index_reuc_entrycount(index); ++i) {
    const git_index_reuc_entry* entry = git_index_reuc_get_byindex(index, i);
    resolved.emplace_back(entry->path, *entry);
  }
  if (auto read = check(git_index_read_tree(index, target_.get())); !read) return read;
  for (auto& held : differing) {
    if (held.entry.mode == 0) {
      if (auto removed = remove_entry(index, held.path.c_str()); !removed) return removed;
      continue;
    }
    held.entry.path = held.path.c_str();
    if (auto added = check(git_index_add(index, &held.entry)); !added) return added;
  }
  for (const auto& [path, extended] : bits) {
    if (auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(index, path.c_str(), 0))) {
      entry->flags_extended |= extended;
    }
  }
  for (const auto& path : paths_) {
    if (auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(index, path.c_str(), 0))) {
      entry->flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
    }
  }
  for (const auto& [path, entry] : resolved) {
    if (auto added = check(git_index_reuc_add(index, path.c_str(), entry.mode[0], &entry.oid[0], entry.mode[1],
                                              &entry.oid[1], entry.mode[2], &entry.oid[2]));
        !added) {
      return added;
    }
  }
  return ok_unit;
}

}  // namespace tolv::git
