/*
 * Makes the commit, revision and working tree diffs with libgit2 and passes them on to be turned
 * into records. Both tree comparisons resolve their sides to trees and then share one path: make
 * the diff, detect renames, check the hunk header patterns, and print, over threads when there are
 * enough files. The working tree comparison tries a scan in parts for a whole unstaged diff and
 * otherwise makes a single diff itself. Each single diff has its renames settled before its
 * records are collected, and comes with a `split` callback that makes the same comparison again
 * for a few paths.
 */
#include "git/changes/diff_queries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/os_path.h"

#include "git/config/config_bool.h"
#include "concurrency/parallel_indexes.h"
#include "git/changes/attribute_sources.h"
#include "git/changes/diff_collector.h"
#include "git/changes/diff_settings.h"
#include "git/changes/hunk_header_patterns.h"
#include "git/changes/intent_to_add.h"
#include "git/changes/rename_limit.h"
#include "git/changes/worktree_diff.h"
#include "git/core/index_text.h"
#include "git/core/path_text.h"
#include "git/core/libgit2.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

// The id must be that of a commit: a tag's or tree's id is not peeled and fails the lookup. A
// short id is filled up with zeros by libgit2 rather than searched as a prefix, so it does not
// find its commit.
GitResult<Tree> commit_tree_by_id(git_repository* repo, const std::string& hex) {
  git_oid id;
  if (auto parsed = check(git_oid_fromstrn(&id, hex.data(), hex.size())); !parsed) return fail(parsed.error());
  Commit commit;
  if (auto found = check(git_commit_lookup(out(commit), repo, &id)); !found) return fail(found.error());
  Tree tree;
  if (auto got = check(git_commit_tree(out(tree), commit.get())); !got) return fail(got.error());
  return tree;
}

GitResult<Tree> revision_tree(git_repository* repo, const std::string& revision) {
  // libgit2 reads the revision as a C string, so without this check `main`, a NUL and more text
  // would resolve as plain `main`.
  if (holds_nul(revision)) return fail(GitError::generic(kNulInPathMessage));
  Object object;
  if (auto found = check(git_revparse_single(out(object), repo, revision.c_str())); !found) {
    return fail(found.error());
  }
  // Peeling follows an annotated tag to its commit and fails for a tree or blob, so the cast to
  // git_commit below holds.
  Object commit;
  if (auto peeled = check(git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT)); !peeled) {
    return fail(peeled.error());
  }
  Tree tree;
  if (auto got = check(git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get()))); !got) {
    return fail(got.error());
  }
  return tree;
}

// A null `old_tree` counts as an empty tree, which makes each file of `new_tree` an added one.
GitResult<std::vector<FileDiff>> collect_tree_diff(git_repository* repo, git_tree* old_tree, git_tree* new_tree,
                                                   KeptIndexSlot* kept_index) {
  auto settings = read_diff_settings(repo);
  if (!settings) return fail(settings.error());
  git_diff_options options = diff_options(*settings);
  Diff diff;
  if (auto made = check(git_diff_tree_to_tree(out(diff), repo, old_tree, new_tree, &options)); !made) {
    return fail(made.error());
  }
  // The index, read for its attributes files: the kept one (read again only if its file changed)
  // or, for a diff printed over threads, the file read anew; beside the rename search and apart
  // from the repository, which the search uses; lent to the repository after it. The renames
  // decided before libgit2's search are kept for the printing over threads to apply.
  std::optional<Index> index;
  std::shared_ptr<KeptIndex> kept;
  // Set in both branches below before it is read; optional because a job fills it in.
  std::optional<GitStatus> renamed;
  std::vector<KeptRename> kept_renames;
  // Counted before rename detection, which joins a deletion and an addition into one entry and so
  // lowers the number.
  const bool spreads = tree_diff_spreads(git_diff_num_deltas(diff.get()));
  if (spreads) {
    // Read before the jobs start, so that loading the index file anew needs only this path while
    // the other job works with the repository.
    const std::string index_file = index_file_of(repo);
    // The two jobs write different variables, `renamed` and `kept_renames` in one and `kept` or
    // `index` in the other, so they need no lock.
    for_each_index_parallel(2, 2, [&](std::size_t, std::size_t job) {
      if (job == 0) {
        renamed = configure_diff_renames(repo, diff.get(), &kept_renames);
      } else if (kept_index != nullptr) {
        kept = take_kept_index(repo, *kept_index);
      } else {
        index = index_of_file(index_file);
      }
    });
  } else {
    renamed = configure_diff_renames(repo, diff.get());
    // A diff without entries has no files to read attributes for, so the index is left alone.
    if (kept_index != nullptr && git_diff_num_deltas(diff.get()) != 0) kept = take_kept_index(repo, *kept_index);
  }
  // `kept` is set only where `kept_index` is not null, so the dereference holds. The result stays
  // in a local until the function returns because the collecting below still uses the lent index.
  const auto index_in_use = kept ? lend_kept_index(repo, *kept_index, std::move(kept)) : nullptr;
  if (!*renamed) return fail(renamed->error());
  if (auto usable = check_hunk_header_patterns(repo, diff.get(), false); !usable) return fail(usable.error());
  // `pathspec` owns the strings that `split_options` points to, so it has to live until libgit2
  // has made the diff.
  auto split = [&](std::vector<std::string> paths, bool as_text) -> GitResult<Diff> {
    StrArrayView pathspec(std::move(paths));
    git_diff_options split_options = typechange_split_options(options, pathspec, as_text);
    Diff again;
    if (auto made = check(git_diff_tree_to_tree(out(again), repo, old_tree, new_tree, &split_options)); !made) {
      return fail(made.error());
    }
    return again;
  };
  if (spreads) {
    if (auto records = collect_tree_diff_over_threads(repo, diff.get(), options, split, std::move(index), kept_renames)) {
      return std::move(*records);
    }
    // One pass takes renames from the diff itself. Those held back in `kept_renames` have to be
    // applied first, or such a file would come out as a deletion and an addition.
    if (auto applied = apply_kept_tree_renames(diff.get(), kept_renames); !applied) return fail(applied.error());
  }
  return collect_file_diffs(diff.get(), false, split);
}

// The unstaged diff's records with those of the intent-to-add entries within `git_path` (all
// without) whose files are gone: git shows each as a deleted file of no lines, where the diff made
// without these entries shows nothing.
std::vector<FileDiff> with_marked_files_gone(std::vector<FileDiff> records, git_index* index, const char* workdir,
                                             const std::optional<std::string>& git_path) {
  if (workdir == nullptr) return records;
  const auto within = git_path ? std::vector<std::string>{*git_path} : std::vector<std::string>{};
  for (const std::string& path : intent_to_add_paths(index, within)) {
    std::error_code error;
    // The link itself is looked at, so a dangling link counts as present. A status that can't be
    // read, for want of permission say, gives a type other than not_found, and the file is not
    // reported as deleted.
    const auto type = std::filesystem::symlink_status(std::filesystem::path(workdir) / path, error).type();
    if (type != std::filesystem::file_type::not_found) continue;
    FileDiff gone;
    gone.path = path_text(path);
    gone.status = "deleted";
    // Needs `records` sorted by path and keeps them so for the next insertion: with `a` and `c`
    // recorded, a missing `b` goes in before `c`.
    const auto at = std::lower_bound(records.begin(), records.end(), gone.path,
                                     [](const FileDiff& record, const std::string& key) { return record.path < key; });
    records.insert(at, std::move(gone));
  }
  return records;
}

}  // namespace

GitResult<std::vector<FileDiff>> diff_commits(const std::filesystem::path& repo_path, const std::string& from,
                                              const std::string& to, KeptIndexSlot* kept_index) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto new_tree = commit_tree_by_id(repo->get(), to);
  if (!new_tree) return fail(new_tree.error());
  // Stays null for an empty `from`, as for a root commit, and the diff then shows the whole tree
  // as added.
  Tree old_tree;
  if (!from.empty()) {
    auto found = commit_tree_by_id(repo->get(), from);
    if (!found) return fail(found.error());
    old_tree = std::move(found.value());
  }
  return collect_tree_diff(repo->get(), old_tree.get(), new_tree->get(), kept_index);
}

// No merge base is looked for, so a change made only on `from_ref` appears in reverse: a file
// added there shows as deleted.
GitResult<std::vector<FileDiff>> diff_refs(const std::filesystem::path& repo_path, const std::string& from_ref,
                                           const std::string& to_ref, KeptIndexSlot* kept_index) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto old_tree = revision_tree(repo->get(), from_ref);
  if (!old_tree) return fail(old_tree.error());
  auto new_tree = revision_tree(repo->get(), to_ref);
  if (!new_tree) return fail(new_tree.error());
  return collect_tree_diff(repo->get(), old_tree->get(), new_tree->get(), kept_index);
}

GitResult<std::vector<FileDiff>> diff_working_tree(const std::filesystem::path& repo_path, bool staged,
                                                   const std::optional<std::string>& git_path, WorktreeScan scan,
                                                   KeptIndexSlot* kept_index) {
  if (git_path) {
    if (auto clean = ensure_no_nul(*git_path); !clean) return fail(clean.error());
  }
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  // Has to come before the repository is asked for its index below, so that the kept one is handed
  // out.
  const auto index_in_use = use_kept_index(repo->get(), kept_index);
  // Both sides read the index as git stages it: without its intent-to-add entries, which are not
  // staged, and whose files are then new in the working tree.
  Index index;
  if (auto read = check(git_repository_index(out(index), repo->get())); !read) return fail(read.error());
  // Owns the index that `compared` points to, so it must outlive each diff made with it.
  auto as_staged = without_intent_to_add(index.get());
  if (!as_staged) return fail(as_staged.error());
  git_index* compared = *as_staged ? (*as_staged)->get() : nullptr;  // none: the repository's own
  // A null `compared` means no entries were left out, and the records pass unchanged. Otherwise
  // the marked paths come from `index`, since `compared` no longer has them.
  auto unstaged_records = [&](GitResult<std::vector<FileDiff>> records) -> GitResult<std::vector<FileDiff>> {
    if (!records || compared == nullptr) return records;
    return with_marked_files_gone(std::move(records.value()), index.get(), git_repository_workdir(repo->get()), git_path);
  };

  // A failed read is returned only after the diff is made, so an error from the diff itself is
  // reported first; until then it just rules out the scan in parts.
  const auto renames = read_config_bool(repo->get(), "diff.renames");
  auto settings = read_diff_settings(repo->get());
  if (!settings) return fail(settings.error());
  if (renames && !staged && !git_path && scan == WorktreeScan::changed_only) {
    if (auto records = diff_unstaged_in_parts(repo->get(), repo_path, *renames, *settings, compared)) {
      return unstaged_records(std::move(*records));
    }
  }

  git_diff_options options = diff_options(*settings);
  // Declared outside the `if` because `options` keeps pointing to its strings when the diff is
  // made.
  std::optional<StrArrayView> pathspec;
  if (git_path) {
    pathspec.emplace(std::vector<std::string>{*git_path});
    options.pathspec = *pathspec->get();
    // Makes the path literal: `a[1].txt` selects the file of that name and not `a1.txt`.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  }

  GitResult<std::optional<Tree>> head = std::optional<Tree>{};
  if (staged) {
    head = head_tree(repo->get());
    if (!head) return fail(head.error());
  } else {
    options.flags |= unstaged_diff_options(*settings).flags;
  }
  // Null on an unborn branch, where libgit2 then compares with an empty tree and every index entry
  // is an addition.
  git_tree* base = staged && head.value() ? (*head)->get() : nullptr;
  // Shared by the main diff and `split`, so both compare the same sides and differ only in their
  // options.
  auto make_diff = [&](Diff& made_diff, const git_diff_options& with) {
    if (staged) return check(git_diff_tree_to_index(out(made_diff), repo->get(), base, compared, &with));
    return check(git_diff_index_to_workdir(out(made_diff), repo->get(), compared, &with));
  };
  Diff diff;
  if (auto made = make_diff(diff, options); !made) return fail(made.error());

  if (!renames) return fail(renames.error());
  if (staged && *renames) {
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags = GIT_DIFF_FIND_RENAMES;
    if (auto found = find_renames_within_limit(repo->get(), diff.get(), find); !found) {
      return fail(found.error());
    }
  }
  // Called even with renames off, as the setting is passed along, unlike the staged search above.
  if (!staged) {
    if (auto found = find_unstaged_renames(repo->get(), diff.get(), *renames); !found) return fail(found.error());
  }
  if (auto usable = check_hunk_header_patterns(repo->get(), diff.get(), !staged); !usable) return fail(usable.error());
  auto split = [&](std::vector<std::string> paths, bool as_text) -> GitResult<Diff> {
    StrArrayView split_pathspec(std::move(paths));
    Diff again;
    if (auto made = make_diff(again, typechange_split_options(options, split_pathspec, as_text)); !made) {
      return fail(made.error());
    }
    return again;
  };
  // The repository is passed only for an unstaged diff, whose new side is the working tree.
  auto records = collect_file_diffs(diff.get(), staged, split, staged ? nullptr : repo->get());
  return staged ? std::move(records) : unstaged_records(std::move(records));
}

}  // namespace tolv::git
