#include "git/changes/worktree_diff.h"

#include <git2/sys/repository.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "git/changes/diff_collector.h"
#include "git/changes/worktree_candidates.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

using Records = GitResult<std::vector<FileDiff>>;

// Below this many paths per thread one thread does it all: a further thread opens its own handle.
constexpr std::size_t kPathsPerPart = 64;
constexpr std::size_t kPartsPerWorker = 4;

// A delta rename detection could take as a source; a part holding one cannot be diffed alone.
bool may_be_rename_source(const git_diff_delta* delta) {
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

GitResult<Diff> diff_paths(git_repository* repo, git_index* index, std::vector<std::string> paths) {
  StrArrayView pathspec(std::move(paths));
  git_diff_options options = unstaged_diff_options();
  options.pathspec = *pathspec.get();
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  Diff diff;
  if (auto made = check(git_diff_index_to_workdir(out(diff), repo, index, &options)); !made) {
    return fail(made.error());
  }
  return diff;
}

Records records_of(GitResult<Diff> diff, bool renames) {
  if (!diff) return fail(diff.error());
  if (auto found = find_unstaged_renames(diff->get(), renames); !found) return fail(found.error());
  return collect_file_diffs(diff->get(), false);
}

struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<Records> records;
};

}  // namespace

git_diff_options unstaged_diff_options() {
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                   GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  return options;
}

GitStatus find_unstaged_renames(git_diff* diff, bool renames) {
  if (!renames) return ok_unit;
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED;
  return check(git_diff_find_similar(diff, &find));
}

std::optional<GitResult<std::vector<FileDiff>>> diff_unstaged_in_parts(git_repository* repo,
                                                                      const std::filesystem::path& repo_path,
                                                                      bool renames) {
  Index index;
  if (git_repository_index(out(index), repo) < 0) return std::nullopt;
  auto candidates = worktree_candidates(repo, index.get());
  if (!candidates) return std::nullopt;
  if (candidates->empty()) return Records(std::vector<FileDiff>{});

  const std::size_t cores = parallel_worker_count();
  const std::size_t workers = std::clamp<std::size_t>(candidates->size() / kPathsPerPart, 1, cores);
  auto in_one_pass = [&] { return records_of(diff_paths(repo, index.get(), std::move(*candidates)), renames); };
  // Thread 0 works on `repo`; the others on their own handles, which read the same index (set
  // here, before any thread starts; diffs given the index only read it).
  std::vector<Repository> helpers;
  for (std::size_t worker = 1; worker < workers; ++worker) {
    auto opened = open_repository(repo_path);
    if (!opened) return in_one_pass();
    if (git_repository_set_index(opened->get(), index.get()) < 0) return in_one_pass();
    helpers.push_back(std::move(opened.value()));
  }
  if (helpers.empty()) return in_one_pass();

  std::vector<Part> parts(workers * kPartsPerWorker);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].begin = candidates->size() * i / parts.size();
    parts[i].end = candidates->size() * (i + 1) / parts.size();
  }
  std::atomic<bool> rename_source{false};
  for_each_index_parallel(parts.size(), workers, [&](std::size_t worker, std::size_t at) {
    if (rename_source) return;
    git_repository* own = worker == 0 ? repo : helpers[worker - 1].get();
    Part& part = parts[at];
    auto diff = diff_paths(own, index.get(),
                           std::vector<std::string>(candidates->begin() + static_cast<std::ptrdiff_t>(part.begin),
                                                    candidates->begin() + static_cast<std::ptrdiff_t>(part.end)));
    if (diff && renames && holds_rename_source(diff->get())) {
      rename_source = true;
      return;
    }
    part.records = records_of(std::move(diff), renames);
  });
  // Renames may pair files of different parts, and the error to give is the first of all files:
  // then diff them all at once. Without a rename source every part holds its records or its error.
  auto failed = [&] { return std::any_of(parts.begin(), parts.end(), [](const Part& part) { return !*part.records; }); };
  if (rename_source || failed()) return in_one_pass();

  std::vector<FileDiff> files;
  for (auto& part : parts) {
    auto& records = part.records->value();
    files.insert(files.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  // One diff lists its files in path order; a part's files may reach past the next part's first path.
  std::stable_sort(files.begin(), files.end(), [](const FileDiff& a, const FileDiff& b) { return a.path < b.path; });
  return Records(std::move(files));
}

}  // namespace tolv::git
