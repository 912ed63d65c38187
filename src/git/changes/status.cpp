#include "git/changes/status.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <system_error>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "git/core/kept_entry_bits.h"
#include "git/changes/intent_to_add.h"
#include "git/changes/kept_index.h"
#include "git/changes/nested_repository.h"
#include "git/changes/path_runs.h"
#include "git/changes/status_entries.h"
#include "git/changes/status_halves.h"
#include "git/changes/status_parts.h"
#include "git/changes/status_renames.h"
#include "git/changes/status_worktree_renames.h"
#include "git/changes/worktree_candidates.h"
#include "git/config/config_bool.h"
#include "git/core/path_text.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

// A rename with edits carries the modified flag as well: it is still a rename.
const char* index_row_type(unsigned flags) {
  if (flags & GIT_STATUS_INDEX_NEW) return "index_added";
  if (flags & GIT_STATUS_INDEX_RENAMED) return "index_renamed";
  if (flags & GIT_STATUS_INDEX_MODIFIED) return "index_modified";
  if (flags & GIT_STATUS_INDEX_DELETED) return "index_deleted";
  if (flags & GIT_STATUS_INDEX_TYPECHANGE) return "index_typechanged";
  return nullptr;
}

const char* worktree_row_type(unsigned flags) {
  if (flags & GIT_STATUS_WT_NEW) return "untracked";
  if (flags & GIT_STATUS_WT_RENAMED) return "wt_renamed";
  if (flags & GIT_STATUS_WT_MODIFIED) return "wt_modified";
  if (flags & GIT_STATUS_WT_DELETED) return "wt_deleted";
  if (flags & GIT_STATUS_WT_TYPECHANGE) return "wt_typechanged";
  return nullptr;
}

bool is_gitlink(const git_diff_delta* delta) {
  return delta != nullptr &&
         (delta->new_file.mode == GIT_FILEMODE_COMMIT || delta->old_file.mode == GIT_FILEMODE_COMMIT);
}

int add_submodule_path(git_submodule* submodule, const char*, void* payload) {
  static_cast<std::vector<std::string>*>(payload)->emplace_back(git_submodule_path(submodule));
  return 0;
}

// The kind of one of the entry's paths (the old or new side of a rename).
std::string path_kind(const git_status_entry& entry, const std::string& bytes, const std::vector<std::string>& submodules) {
  if (!is_utf8_path(bytes)) return "unsupported_path";
  if (is_gitlink(entry.head_to_index) || is_gitlink(entry.index_to_workdir)) return "submodule";
  return std::find(submodules.begin(), submodules.end(), bytes) != submodules.end() ? "submodule" : "file";
}

// A tracked file, not a submodule, whose place a repository of its own took: git reads the folder
// as a submodule, so the file's type changed (and the folder is not untracked).
bool replaced_by_repository(const git_status_entry& entry, const char* workdir) {
  if (workdir == nullptr || entry.index_to_workdir == nullptr) return false;
  const git_diff_file& indexed = entry.index_to_workdir->old_file;
  if (indexed.path == nullptr || indexed.mode == GIT_FILEMODE_COMMIT) return false;
  return nested_repository_head(std::filesystem::path(workdir) / indexed.path).has_value();
}

// The other side of a rename of identical content as git pairs it, else libgit2's.
const char* paired_path(const std::unordered_map<std::string, std::string>& pairs, const char* path, const char* own) {
  const auto found = path != nullptr ? pairs.find(path) : pairs.end();
  return found != pairs.end() ? found->second.c_str() : own;
}

// Whether the entry's index side adds a file `git add -N` only marked (intent to add), which git
// has not staged: its file is new in the working tree, or deleted there when it is gone.
bool only_marked(const git_status_entry& entry, git_index* index) {
  return index != nullptr && entry.head_to_index != nullptr &&
         (entry.status & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_RENAMED)) != 0 &&
         is_intent_to_add(index, entry.head_to_index->new_file.path);
}

// The entry's rows (a staged rename of identical content with the old path git pairs it with); the
// path of a file a repository replaced goes to `replaced`.
void add_entry_rows(const git_status_entry& entry, const std::vector<std::string>& submodules, const char* workdir,
                    git_index* index, const ExactRenames& exact, std::vector<StatusEntry>& rows,
                    std::vector<std::string>& replaced) {
  const std::string bytes = status_entry_path(entry);
  const std::string path = path_text(bytes);
  std::string kind = status_entry_kind(entry, submodules);
  const unsigned flags = entry.status;
  const char* worktree_type = worktree_row_type(flags);
  const bool repository = (flags & GIT_STATUS_CONFLICTED) == 0 && worktree_type != nullptr &&
                          std::string_view(worktree_type) == "wt_deleted" && replaced_by_repository(entry, workdir);
  if (repository) {
    if (kind == "file") kind = "submodule";
    replaced.push_back(path_text(bytes + "/"));
  }

  if (flags & GIT_STATUS_CONFLICTED) {
    rows.push_back({path, "conflict", kind});
    return;
  }
  if (only_marked(entry, index)) {
    rows.push_back({path, (flags & GIT_STATUS_WT_DELETED) != 0 ? "wt_deleted" : "untracked", kind});
    // A rename's source (libgit2 pairs an empty file with the marked one) is staged as deleted.
    const char* source = entry.head_to_index->old_file.path;
    if ((flags & GIT_STATUS_INDEX_RENAMED) != 0 && source != nullptr && path_text(source) != path) {
      rows.push_back({path_text(source), "index_deleted", is_utf8_path(source) ? kind : "unsupported_path"});
    }
    return;
  }
  if (const char* type = index_row_type(flags)) {
    rows.push_back({path, type, kind});
    // The old path's deletion, so that each side of the rename is a row of its own.
    if (std::string_view(type) == "index_renamed" && entry.head_to_index != nullptr &&
        entry.head_to_index->old_file.path != nullptr) {
      const std::string old_bytes =
          paired_path(exact.sources, entry.head_to_index->new_file.path, entry.head_to_index->old_file.path);
      std::string old_text = path_text(old_bytes);
      if (old_text != path) {
        rows.push_back({std::move(old_text), "index_deleted", is_utf8_path(old_bytes) ? kind : "unsupported_path"});
      }
    }
  }
  const char* type = repository ? "wt_typechanged" : worktree_type;
  if (type == nullptr) return;
  // A file moved on disk: the new path, then the old path's deletion. Staging both stages the move.
  if (std::string_view(type) == "wt_renamed" && entry.index_to_workdir != nullptr &&
      entry.index_to_workdir->new_file.path != nullptr) {
    const std::string new_bytes = entry.index_to_workdir->new_file.path;
    std::string new_text = path_text(new_bytes);
    if (new_text != path) {
      rows.push_back({std::move(new_text), type, path_kind(entry, new_bytes, submodules)});
      rows.push_back({path, "wt_deleted", kind});
      return;
    }
  }
  rows.push_back({path, type, kind});
}

// The paths status must look at: what may differ in the working tree and what differs between
// HEAD and the index (`all`, outermost), and the latter alone (`staged`).
struct PathsToLookAt {
  std::vector<std::string> all;
  std::vector<std::string> staged;
};

// Nothing when every path needs a look (no HEAD, or a tree not read that way). HEAD is compared
// with the index on `staged_repo`, a handle sharing `repo`'s index, while this thread scans the
// working tree.
std::optional<PathsToLookAt> paths_to_look_at(git_repository* repo, git_repository* staged_repo) {
  Index index;
  if (git_repository_index(out(index), repo) < 0) return std::nullopt;
  auto staged_paths_of = [&]() -> std::optional<std::vector<std::string>> {
    auto head = head_tree(staged_repo);
    if (!head || !head.value()) return std::nullopt;
    auto paths = staged_paths(staged_repo, (*head)->get(), index.get());
    if (!paths) return std::nullopt;
    return std::move(paths.value());
  };
  std::optional<std::vector<std::string>> candidates, staged;
  for_each_index_parallel(2, 2, [&](std::size_t, std::size_t job) {
    if (job == 0) {
      candidates = worktree_candidates(repo, index.get());
    } else {
      staged = staged_paths_of();
    }
  });
  if (!candidates || !staged) return std::nullopt;
  candidates->insert(candidates->end(), staged->begin(), staged->end());
  return PathsToLookAt{outermost_paths(std::move(*candidates)), std::move(*staged)};
}

// The entries as libgit2's status gives them when its worktree-side search finds the renames
// `moved`: a deleted file's entry takes the untracked file's path as its new side, the untracked
// file's own entry loses that side; the worktree sides, ordered by their new paths, are paired
// again with the index sides, by old path, as libgit2 pairs them.
class MovedEntries {
 public:
  using Entries = std::vector<std::pair<std::string, const git_status_entry*>>;

  Entries of(const Entries& entries, const WorktreeRenames& moved) {
    std::unordered_map<std::string, const git_diff_delta*> untracked;
    for (const auto& [path, entry] : entries) {
      const git_diff_delta* side = entry->index_to_workdir;
      if (side != nullptr && (entry->status & GIT_STATUS_WT_NEW) != 0 && moved.moved_to.contains(side->new_file.path)) {
        untracked.emplace(side->new_file.path, side);
      }
    }
    deltas_.reserve(moved.targets.size());
    std::vector<StatusHalf> index_sides, worktree_sides;
    for (const auto& [path, entry] : entries) {
      const unsigned status = entry->status;
      if (auto half = index_half_of(*entry)) index_sides.push_back(*half);
      const git_diff_delta* side = entry->index_to_workdir;
      if (side == nullptr) continue;
      if ((status & GIT_STATUS_WT_NEW) != 0 && untracked.contains(side->new_file.path)) continue;
      const unsigned conflict = side->status == GIT_DELTA_CONFLICTED ? unsigned{GIT_STATUS_CONFLICTED} : 0u;
      unsigned flags = status & (kWorktreeFlags | conflict);
      const auto move = (status & GIT_STATUS_WT_DELETED) != 0 ? moved.targets.find(side->old_file.path) : moved.targets.end();
      const auto target = move != moved.targets.end() ? untracked.find(move->second) : untracked.end();
      if (target != untracked.end()) {
        git_diff_delta renamed = *side;
        renamed.status = GIT_DELTA_RENAMED;
        renamed.new_file = target->second->new_file;
        deltas_.push_back(renamed);
        side = &deltas_.back();
        flags = GIT_STATUS_WT_RENAMED;
      }
      worktree_sides.push_back({side, flags});
    }
    own_ = pair_status_halves(index_sides, std::move(worktree_sides));
    Entries result;
    for (const auto& entry : own_) result.emplace_back(std::string(), &entry);
    return result;
  }

 private:
  static constexpr unsigned kWorktreeFlags = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                             GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE |
                                             GIT_STATUS_IGNORED;
  std::vector<git_diff_delta> deltas_;
  std::vector<git_status_entry> own_;
};

// The rows of `all`; the entries of several runs (`in_runs`) in path order, as one list has them,
// each path once.
std::vector<StatusEntry> rows_of(git_repository* repo, const std::vector<const git_status_entry*>& all, bool in_runs,
                                 const WorktreeRenames& moved, const std::vector<std::string>& submodules) {
  const char* workdir = git_repository_workdir(repo);
  Index index;
  if (git_repository_index(out(index), repo) < 0) git_error_clear();
  const auto exact = exact_renames_as_git_pairs(all);
  std::vector<std::pair<std::string, const git_status_entry*>> entries;
  for (const git_status_entry* entry : all) {
    entries.emplace_back(in_runs ? status_entry_path(*entry) : std::string(), entry);
  }
  if (in_runs) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());
  }
  MovedEntries with_moves;
  if (!moved.targets.empty()) entries = with_moves.of(entries, moved);
  std::vector<StatusEntry> rows;
  std::vector<std::string> replaced;
  // The deletions git's pairing of identical files leaves stand at their place in path order.
  auto left_deleted = exact.left_deleted.begin();
  auto add_left_deleted = [&](const std::string* before) {
    for (; left_deleted != exact.left_deleted.end() && (before == nullptr || *left_deleted < *before); ++left_deleted) {
      rows.push_back({path_text(*left_deleted), "index_deleted", is_utf8_path(*left_deleted) ? "file" : "unsupported_path"});
    }
  };
  for (const auto& [path, entry] : entries) {
    // A skip-worktree entry's file (absent in a sparse checkout) is no change to git.
    if (is_skip_worktree_change(index.get(), *entry)) continue;
    if (!exact.left_deleted.empty()) {
      const std::string own = status_entry_path(*entry);
      add_left_deleted(&own);
    }
    // A deletion git pairs with a file of its content shows after that rename's row.
    if (entry->status == GIT_STATUS_INDEX_DELETED && exact.now_paired.contains(status_entry_path(*entry))) continue;
    add_entry_rows(*entry, submodules, workdir, index.get(), exact, rows, replaced);
  }
  add_left_deleted(nullptr);
  if (!replaced.empty()) {
    std::erase_if(rows, [&](const StatusEntry& row) {
      return row.type == "untracked" && std::find(replaced.begin(), replaced.end(), row.path) != replaced.end();
    });
  }
  return rows;
}

// Whether the working tree still holds something at `path` of another type than a file: a link, or
// a folder with a repository of its own.
bool other_type_on_disk(const char* workdir, const char* path) {
  if (workdir == nullptr) return false;
  const std::filesystem::path where = std::filesystem::path(workdir) / path;
  std::error_code error;
  const auto type = std::filesystem::symlink_status(where, error).type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) return false;
  if (type == std::filesystem::file_type::directory) return nested_repository_head(where).has_value();
  return true;
}

bool tree_holds(git_tree* tree, const char* path) {
  if (tree == nullptr) return false;
  TreeEntry entry;
  if (git_tree_entry_bypath(out(entry), tree, path) < 0) {
    git_error_clear();
    return false;
  }
  return true;
}

bool holds_rename(const std::vector<const git_status_entry*>& entries) {
  for (const git_status_entry* entry : entries) {
    if ((entry->status & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) != 0) return true;
  }
  return false;
}

// The paths of changes of type libgit2's rename search took a side of: a source whose path still
// holds something on the other side, or a target whose path held something before. git keeps
// these changes whole.
std::vector<std::string> renamed_typechanges(git_repository* repo, const std::vector<const git_status_entry*>& entries) {
  std::vector<std::string> paths;
  if (!holds_rename(entries)) return paths;
  Index index;
  if (git_repository_index(out(index), repo) < 0) {
    git_error_clear();
    return paths;
  }
  auto head = head_tree(repo);
  git_tree* tree = head && head.value() ? (*head)->get() : nullptr;
  const char* workdir = git_repository_workdir(repo);
  auto indexed = [&](const char* path) { return git_index_get_bypath(index.get(), path, 0) != nullptr; };
  for (const git_status_entry* entry : entries) {
    const git_diff_delta* staged = entry->head_to_index;
    if ((entry->status & GIT_STATUS_INDEX_RENAMED) != 0 && staged != nullptr &&
        std::string_view(staged->old_file.path) != staged->new_file.path) {
      if (indexed(staged->old_file.path)) paths.emplace_back(staged->old_file.path);
      if (tree_holds(tree, staged->new_file.path)) paths.emplace_back(staged->new_file.path);
    }
    const git_diff_delta* unstaged = entry->index_to_workdir;
    if ((entry->status & GIT_STATUS_WT_RENAMED) != 0 && unstaged != nullptr &&
        std::string_view(unstaged->old_file.path) != unstaged->new_file.path) {
      if (other_type_on_disk(workdir, unstaged->old_file.path)) paths.emplace_back(unstaged->old_file.path);
      if (indexed(unstaged->new_file.path)) paths.emplace_back(unstaged->new_file.path);
    }
  }
  return outermost_paths(std::move(paths));
}

// Every path `entries` name, folders without their closing slash.
std::vector<std::string> listed_paths(const std::vector<const git_status_entry*>& entries) {
  std::vector<std::string> paths;
  auto add = [&](const char* path) {
    if (path == nullptr) return;
    std::string text(path);
    if (text.ends_with('/')) text.pop_back();
    paths.push_back(std::move(text));
  };
  for (const git_status_entry* entry : entries) {
    for (const git_diff_delta* delta : {entry->head_to_index, entry->index_to_workdir}) {
      if (delta == nullptr) continue;
      add(delta->old_file.path);
      add(delta->new_file.path);
    }
  }
  return paths;
}

// The status again with the changes of type `kept` out of the rename search: the other paths
// with renames, these without.
GitResult<std::vector<StatusList>> status_keeping_typechanges(git_repository* repo, git_index* index,
                                                              git_status_options options,
                                                              const std::vector<const git_status_entry*>& entries,
                                                              const std::vector<std::string>& kept) {
  std::vector<std::string> others = listed_paths(entries);
  std::erase_if(others, [&](const std::string& path) { return std::binary_search(kept.begin(), kept.end(), path); });
  options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  std::vector<StatusList> again;
  if (!others.empty()) {
    StrArrayView pathspec(outermost_paths(with_folder_anchors(std::move(others), index)));
    options.pathspec = *pathspec.get();
    again.emplace_back();
    if (auto listed = check(git_status_list_new(out(again.back()), repo, &options)); !listed) return fail(listed.error());
  }
  StrArrayView pathspec(kept);
  options.pathspec = *pathspec.get();
  options.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR);
  again.emplace_back();
  if (auto listed = check(git_status_list_new(out(again.back()), repo, &options)); !listed) return fail(listed.error());
  return again;
}

// The rows of `lists`, made with `options`; where their rename search took a side of a change of
// type, of the status made again without that. With `search_worktree`, files moved on disk are
// renames too.
GitResult<std::vector<StatusEntry>> rows_keeping_typechanges(git_repository* repo, const std::filesystem::path& repo_path,
                                                             const git_status_options& options,
                                                             std::vector<StatusList> lists, bool search_worktree,
                                                             const std::vector<std::string>& submodules) {
  constexpr unsigned renames = GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  if ((options.flags & renames) != 0) {
    if (const auto kept = renamed_typechanges(repo, status_entries(lists)); !kept.empty()) {
      Index index;
      if (auto read = check(git_repository_index(out(index), repo)); !read) return fail(read.error());
      auto again = status_keeping_typechanges(repo, index.get(), options, status_entries(lists), kept);
      if (!again) return fail(again.error());
      lists = std::move(again.value());
    }
  }
  // Files moved on disk, found apart from libgit2's status, which would compare every deleted file
  // with every untracked one on one thread (and so in one pass).
  const auto entries = status_entries(lists);
  WorktreeRenames moved;
  if (search_worktree) {
    auto found = find_worktree_renames(repo, repo_path, entries);
    if (!found) return fail(found.error());
    moved = std::move(found.value());
  }
  return rows_of(repo, entries, lists.size() > 1, moved, submodules);
}

}  // namespace

Json to_json_value(const StatusEntry& entry) { return Json::array({entry.path, entry.type, entry.kind}); }

std::string status_entry_path(const git_status_entry& entry) {
  const char* path = nullptr;
  if (entry.head_to_index != nullptr) {
    path = entry.head_to_index->new_file.path;
  } else if (entry.index_to_workdir != nullptr) {
    path = entry.index_to_workdir->old_file.path;
  }
  return path != nullptr ? path : "";
}

bool may_register_submodules(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return true;
  std::error_code error;
  const auto gitmodules = std::filesystem::symlink_status(std::filesystem::path(workdir) / ".gitmodules", error);
  // Present, or not known to be absent. (A missing file also sets `error`.)
  if (gitmodules.type() != std::filesystem::file_type::not_found) return true;
  Index index;
  if (git_repository_index(out(index), repo) < 0) return true;
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry != nullptr && entry->mode == GIT_FILEMODE_COMMIT) return true;
  }
  return false;
}

std::vector<std::string> submodule_paths(git_repository* repo) {
  if (!may_register_submodules(repo)) return {};
  std::vector<std::string> paths;
  if (git_submodule_foreach(repo, add_submodule_path, &paths) < 0) return {};
  return paths;
}

bool is_submodule_path(const git_status_entry& entry, const std::vector<std::string>& submodules) {
  if (is_gitlink(entry.head_to_index) || is_gitlink(entry.index_to_workdir)) return true;
  const std::string path = path_text(status_entry_path(entry));
  return std::find(submodules.begin(), submodules.end(), path) != submodules.end();
}

std::string status_entry_kind(const git_status_entry& entry, const std::vector<std::string>& submodules) {
  if (!is_utf8_path(status_entry_path(entry))) return "unsupported_path";
  if (is_submodule_path(entry, submodules)) return "submodule";
  return "file";
}

GitResult<std::vector<StatusEntry>> collect_status(const std::filesystem::path& repo_path, WorktreeScan scan,
                                                   KeptIndexSlot* kept_index) {
  auto opened = open_repository(repo_path);
  if (!opened) return fail(opened.error());
  Repository repo = std::move(opened.value());
  // Every handle below reads this index: the kept one, parsed again only when its file changed.
  const auto index_in_use = use_kept_index(repo.get(), kept_index);

  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  auto renames = read_config_bool(repo.get(), "status.renames");
  if (!renames) return fail(renames.error());
  // Renames between the index and the working tree are looked for apart (find_worktree_renames).
  if (*renames) options.flags |= GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;

  // The submodules are listed on a handle of their own, sharing the index, while the paths to
  // look at are found.
  const bool changed_only = scan == WorktreeScan::changed_only;
  std::optional<std::vector<std::string>> submodules;
  std::optional<PathsToLookAt> paths;
  if (changed_only) {
    Index index;
    if (git_repository_index(out(index), repo.get()) < 0) git_error_clear();
    auto handles = index ? SharedIndexHandles::open(repo.get(), repo_path, index.get(), 3) : std::nullopt;
    if (handles) {
      for_each_index_parallel(2, 2, [&](std::size_t, std::size_t job) {
        if (job == 0) {
          paths = paths_to_look_at(repo.get(), handles->of_worker(2));
        } else {
          submodules = submodule_paths(handles->of_worker(1));
        }
      });
    }
  }
  if (!submodules) submodules = submodule_paths(repo.get());
  std::optional<StrArrayView> pathspec;
  if (changed_only) {
    if (paths) {
      if (paths->all.empty()) return std::vector<StatusEntry>{};
      // The paths were found against the index as read now: status must not read a newer one.
      options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
      if (auto halves = status_in_halves(repo.get(), repo_path, options, paths->all, paths->staged, *renames)) {
        if (!*halves) return fail(halves->error());
        const auto entries = halves->value().entries();
        // Where a staged rename took a side of a change of type, status is made again below.
        if (renamed_typechanges(repo.get(), entries).empty()) {
          return rows_of(repo.get(), entries, false, WorktreeRenames{}, *submodules);
        }
      }
      if (auto lists = status_in_parts(repo.get(), repo_path, options, paths->all)) {
        return rows_keeping_typechanges(repo.get(), repo_path, options, std::move(*lists), *renames, *submodules);
      }
      Index index;
      if (auto read = check(git_repository_index(out(index), repo.get())); !read) return fail(read.error());
      pathspec.emplace(outermost_paths(with_folder_anchors(std::move(paths->all), index.get())));
      options.pathspec = *pathspec->get();
    }
  }
  std::vector<StatusList> lists(1);
  if (auto listed = check(git_status_list_new(out(lists[0]), repo.get(), &options)); !listed) {
    return fail(listed.error());
  }
  return rows_keeping_typechanges(repo.get(), repo_path, options, std::move(lists), *renames, *submodules);
}

}  // namespace tolv::git
