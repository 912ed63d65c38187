/*
 * Makes the unstaged diff from only the paths that may differ from the index.
 * diff_unstaged_in_parts finds those candidates, splits them into runs, and has each worker diff
 * its run and turn it into file records, which are then joined and sorted. Rename detection needs
 * to see all files together, so a possible rename source in any run, like any error, throws the
 * parts away and diffs everything in one pass. An empty optional means this way could not be used
 * at all, as opposed to a diff that failed.
 */
#include "git/changes/worktree_diff.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "git/changes/diff_collector.h"
#include "git/changes/hunk_header_patterns.h"
#include "git/changes/path_runs.h"
#include "git/changes/rename_limit.h"
#include "git/changes/worktree_candidates.h"
#include "git/core/path_text.h"

namespace tolv::git {
namespace {

using Records = GitResult<std::vector<FileDiff>>;

// A delta rename detection could take as a source; a part holding one cannot be diffed alone.
bool may_be_rename_source(const git_diff_delta* delta) {
  // New, changed and conflicted files are ruled out by name; deletions, type changes and any
  // status not listed count as sources. A wrong yes costs only a slower single pass, a wrong no
  // could lose a rename.
  switch (delta->status) {
    case GIT_DELTA_MODIFIED:
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED:
    case GIT_DELTA_IGNORED:
    case GIT_DELTA_CONFLICTED:
    case GIT_DELTA_UNREADABLE:
      return false;
    default:
      return true;
  }
}

bool holds_rename_source(git_diff* diff) {
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < count; ++i) {
    if (may_be_rename_source(git_diff_get_delta(diff, i))) return true;
  }
  return false;
}

GitResult<Diff> diff_paths(git_repository* repo, git_index* index, const DiffSettings& settings,
                           std::vector<std::string> paths, bool split_typechanges = false, bool as_text = false) {
  // `options` points into this object's strings, so it must stay in scope until the diff has been
  // made.
  StrArrayView pathspec(std::move(paths));
  git_diff_options options = unstaged_diff_options(settings);
  options.pathspec = *pathspec.get();
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  if (split_typechanges) options = typechange_split_options(options, pathspec, as_text);
  Diff diff;
  if (auto made = check(git_diff_index_to_workdir(out(diff), repo, index, &options)); !made) {
    return fail(made.error());
  }
  return diff;
}

// Takes the diff as a result so that a failure to make it passes straight through. Renames are
// paired first, so the pattern check and the collecting both see the final deltas.
Records records_of(git_repository* repo, git_index* index, const DiffSettings& settings, GitResult<Diff> diff,
                   bool renames) {
  if (!diff) return fail(diff.error());
  if (auto found = find_unstaged_renames(repo, diff->get(), renames); !found) return fail(found.error());
  if (auto usable = check_hunk_header_patterns(repo, diff->get(), true); !usable) return fail(usable.error());
  // Lets the collector ask for a second diff of given paths with type changes split, made on the
  // same handle, index and settings as the first.
  auto split = [&](std::vector<std::string> paths, bool as_text) {
    return diff_paths(repo, index, settings, std::move(paths), true, as_text);
  };
  return collect_file_diffs(diff->get(), false, split, repo);
}

}  // namespace

git_diff_options unstaged_diff_options(const DiffSettings& settings) {
  git_diff_options options = diff_options(settings);
  // Opens untracked folders and includes the content of new files, so each one gets a record with
  // its lines.
  options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  return options;
}

GitStatus find_unstaged_renames(git_repository* repo, git_diff* diff, bool renames) {
  if (!renames) return ok_unit;
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  // Without the flag for untracked files they could not be rename targets, and a file moved on
  // disk would stay a deletion and a new file.
  find.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED;
  return find_renames_within_limit(repo, diff, find);
}

std::optional<GitResult<std::vector<FileDiff>>> diff_unstaged_in_parts(git_repository* repo,
                                                                      const std::filesystem::path& repo_path,
                                                                      bool renames, const DiffSettings& settings,
                                                                      git_index* given) {
  // Holds the index alive for the whole call when the caller gave none; `index` itself only
  // borrows.
  Index own;
  git_index* index = given;
  if (index == nullptr) {
    if (git_repository_index(out(own), repo) < 0) return std::nullopt;
    index = own.get();
  }
  auto candidates = worktree_candidates(repo, index);
  if (!candidates) return std::nullopt;
  // This return is needed for correctness, not just speed: an empty pathspec matches every path,
  // so going on would diff the whole working tree.
  if (candidates->empty()) return Records(std::vector<FileDiff>{});

  const std::size_t workers = workers_for_paths(candidates->size());
  // Moves the candidates away, so it can run only once and nothing may read them afterwards; each
  // call is therefore a return.
  auto in_one_pass = [&] {
    return records_of(repo, index, settings, diff_paths(repo, index, settings, std::move(*candidates)),
                      renames);
  };
  if (workers == 1) return in_one_pass();
  auto handles = SharedIndexHandles::open(repo, repo_path, index, workers);
  if (!handles) return in_one_pass();

  const std::vector<PathRun> runs = path_runs(candidates->size(), workers);
  std::vector<std::optional<Records>> parts(runs.size());
  std::atomic<bool> rename_source{false};
  for_each_index_parallel(runs.size(), workers, [&](std::size_t worker, std::size_t at) {
    // Once a source is found all parts will be dropped, so runs not yet started are skipped and
    // leave their slot empty.
    if (rename_source) return;
    git_repository* worker_repo = handles->of_worker(worker);
    auto diff = diff_paths(worker_repo, index, settings, paths_in(*candidates, runs[at]));
    // A file deleted in one run may have its new name in another, which neither run could see
    // alone. Without `renames` this does not matter and the parts stand.
    if (diff && renames && holds_rename_source(diff->get())) {
      rename_source = true;
      return;
    }
    parts[at] = records_of(worker_repo, index, settings, std::move(diff), renames);
  });
  // Renames may pair files of different parts, and the error to give is the first of all files:
  // then diff them all at once. Without a rename source every part holds its records or its error.
  auto failed = [&] { return std::any_of(parts.begin(), parts.end(), [](const auto& part) { return !*part; }); };
  // The order of the tests matters: `failed` looks inside each slot, and slots are sure to be
  // filled only when no rename source was found.
  if (rename_source || failed()) return in_one_pass();

  std::vector<FileDiff> files;
  for (auto& part : parts) {
    auto& records = part->value();
    files.insert(files.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  // One diff lists its files in the order of their paths' bytes; a part's files may reach past the
  // next part's first path.
  auto before = [](const FileDiff& a, const FileDiff& b) {
    // With the candidates "a" (an untracked folder) and "a.txt" in different runs, the first part
    // may hold "a/b", which belongs after "a.txt" since '.' sorts before '/'. Paths starting with
    // '<' may stand for names that are not UTF-8 and are compared by their real bytes; if there
    // are none to recover, the text itself is used.
    if (!a.path.starts_with('<') && !b.path.starts_with('<')) return a.path < b.path;
    return non_utf8_path_bytes(a.path).value_or(a.path) < non_utf8_path_bytes(b.path).value_or(b.path);
  };
  // Records with the same path compare equal, and a stable sort keeps them in the order their part
  // gave them.
  std::stable_sort(files.begin(), files.end(), before);
  return Records(std::move(files));
}

}  // namespace tolv::git
