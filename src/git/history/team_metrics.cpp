/*
 * Turns the recent commits reachable from HEAD into per-author tallies, a weekly commit rate, a
 * bus factor and file owners. compute_team_metrics walks the history on the calling thread and
 * collects ids and author texts, changes_over_threads diffs those ids, and the results are then
 * tallied on the calling thread again, so the tally maps need no lock. The id, author and change
 * vectors are matched by index, so they must grow and be read in the same order. Errors inside a
 * diff travel in its result until the tallying reaches them. The to_json_value overloads build on
 * one another to encode the finished metrics.
 */
#include "git/history/team_metrics.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "concurrency/parallel_indexes.h"
#include "git/core/object_text.h"
#include "git/core/repository_open.h"
#include "git/history/changed_tree_paths.h"
#include "json/encode.h"
#include "util/lossy_utf8.h"

namespace tolv::git {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Fewer commits than this are diffed on the calling thread alone.
constexpr std::size_t kCommitsPerWorker = 16;

// Running totals for one author email. The paths are a set, so a file changed by many commits of
// the same author is listed once in files_touched.
struct AuthorTally {
  std::string name;
  std::uint32_t commit_count = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::unordered_set<std::string> paths;
};

using FileTable = std::unordered_map<std::string, std::unordered_map<std::string, std::uint32_t>>;

// The sign is tested before the cast because duration_cast rounds toward zero: a clock half a
// second before the epoch would come out as 0 and pass.
GitResult<std::int64_t> now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail(GitError::generic(kClockBeforeEpoch));
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

Json floats_to_json(const std::vector<float>& values) {
  Json list = Json::array();
  for (float value : values) list.push_back(json_f32(value));
  return list;
}

// One commit's first-parent diff: its line counts and the paths it touched, in the diff's order.
struct CommitChanges {
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::vector<std::string> paths;
  // When set, the other fields are incomplete. It is stored instead of returned so that a worker
  // can go on with its run, and the tallying picks the first failure in walk order.
  std::optional<GitError> error;
};

// Works through the given handle alone, which lets threads run it side by side on separate
// handles. A root commit leaves parent_tree null, so it is diffed against an empty tree and all
// its files count as added.
CommitChanges changes_of(git_repository* repo, const git_oid& id) {
  CommitChanges changes;
  Commit commit;
  if (auto st = check(git_commit_lookup(out(commit), repo, &id)); !st) {
    changes.error = st.error();
    return changes;
  }
  Tree tree;
  if (git_commit_tree(out(tree), commit.get()) != 0) return changes;  // counted without lines or files
  Tree parent_tree;
  Commit parent;
  if (git_commit_parentcount(commit.get()) > 0 && git_commit_parent(out(parent), commit.get(), 0) == 0) {
    // A parent whose tree cannot be loaded is treated like no parent at all: the commit is
    // compared with an empty tree rather than failing.
    if (git_commit_tree(out(parent_tree), parent.get()) != 0) parent_tree.reset();
  }
  // libgit2's diff reads both whole trees: it is given the paths that differ, found by ids first.
  auto paths = changed_tree_paths(repo, parent_tree.get(), tree.get());
  if (!paths) {
    changes.error = paths.error();
    return changes;
  }
  // libgit2 takes an empty pathspec as "no filter", so passing one on would diff the whole trees
  // just when nothing differs.
  if (paths->empty()) return changes;
  // Takes over the path list and must outlive the diff call: the options receive only a shallow
  // copy of its array, with pointers to the strings.
  StrArrayView pathspec(std::move(*paths));
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  // The paths are literal names. Without this flag a file called "a[1].txt" would be read as a
  // glob pattern and miss itself.
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.pathspec = *pathspec.get();
  Diff diff;
  DiffStats stats;
  if (auto st = check(git_diff_tree_to_tree(out(diff), repo, parent_tree.get(), tree.get(), &options)); !st) {
    changes.error = st.error();
    return changes;
  }
  if (auto st = check(git_diff_get_stats(out(stats), diff.get())); !st) {
    changes.error = st.error();
    return changes;
  }
  changes.lines_added = static_cast<std::uint32_t>(git_diff_stats_insertions(stats.get()));
  changes.lines_removed = static_cast<std::uint32_t>(git_diff_stats_deletions(stats.get()));
  // A delta with the same path on both sides adds it once; if the two differ, both are added.
  for (size_t i = 0, count = git_diff_num_deltas(diff.get()); i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->old_file.path != nullptr) changes.paths.push_back(lossy_utf8(delta->old_file.path));
    if (delta->new_file.path != nullptr &&
        (delta->old_file.path == nullptr || std::string_view(delta->new_file.path) != delta->old_file.path)) {
      changes.paths.push_back(lossy_utf8(delta->new_file.path));
    }
  }
  return changes;
}

// The changes of each commit of `ids`, by index. The diffs and line counts, most of the work, are
// spread over threads, each with a handle of its own, each taking runs of neighbouring commits
// (which share most of their trees).
std::vector<CommitChanges> changes_over_threads(git_repository* repo, const std::vector<git_oid>& ids) {
  // Sized in advance, so threads fill separate elements and nothing is reallocated under them.
  std::vector<CommitChanges> changes(ids.size());
  // One worker more for each full 16 commits, up to the parallel limit: 10 commits give 1 worker,
  // 40 give at most 3.
  const std::size_t workers = std::min(parallel_worker_count(), ids.size() / kCommitsPerWorker + 1);
  // Several short runs for each worker even out commits of unequal cost; 3 workers share 24 runs.
  const std::size_t runs = workers > 1 ? workers * 8 : 1;
  // Filled when a worker gets its first run. Slot 0 stays empty because worker 0 uses the caller's
  // handle.
  std::vector<std::optional<Repository>> handles(workers);
  // Elements are char and not bool because vector<bool> packs its flags into shared words, and
  // writes to neighbouring runs would then race.
  std::vector<char> done(runs, 0);  // one writer per run
  auto diff_run = [&](git_repository* own, std::size_t run) {
    // A run ends where the next begins, so no commit is skipped or done twice. For 40 commits in
    // 24 runs the first three are 0 to 1, 1 to 3 and 3 to 5, ends excluded. No commits give one
    // empty run.
    for (std::size_t at = ids.size() * run / runs, end = ids.size() * (run + 1) / runs; at < end; ++at) {
      changes[at] = changes_of(own, ids[at]);
    }
    done[run] = 1;
  };
  for_each_index_parallel(runs, workers, [&](std::size_t worker, std::size_t run) {
    if (worker == 0) return diff_run(repo, run);
    if (!handles[worker]) {
      // A failed reopen is not reported. The run stays unmarked in `done`, and the worker tries to
      // open again on its next run.
      if (auto opened = reopen_repository(repo)) handles[worker] = std::move(opened.value());
    }
    if (handles[worker]) diff_run(handles[worker]->get(), run);
  });
  // Runs of a thread that could not open a handle of its own: on the calling thread.
  for (std::size_t run = 0; run < runs; ++run) {
    if (!done[run]) diff_run(repo, run);
  }
  return changes;
}

// Adds one commit's changes to the author's tally and the file table.
void tally_commit_changes(const CommitChanges& changes, const std::string& email, AuthorTally& tally, FileTable& files) {
  tally.lines_added += changes.lines_added;
  tally.lines_removed += changes.lines_removed;
  for (const std::string& path : changes.paths) {
    tally.paths.insert(path);
    // Counts the author's commits on the path, starting from the zero that operator[] inserts; the
    // ownership choice compares these counts.
    files[path][email] += 1;
  }
}

// The smallest number of leading contributors who together made more than half of the commits. The
// list must be sorted by falling commit count. Counts of 5, 3 and 2 give a half of 5: the first
// author only equals it, the second brings the sum to 8, so the answer is 2.
std::uint32_t bus_factor_of(const std::vector<ContributorStats>& sorted) {
  if (sorted.empty()) return 1;
  std::uint64_t total = 0;
  for (const auto& stats : sorted) total += stats.commit_count;
  std::uint64_t half = total / 2;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    running += sorted[i].commit_count;
    if (running > half) return static_cast<std::uint32_t>(i + 1);
  }
  // Reached only when all counts are zero, since otherwise the running sum ends at the total,
  // which exceeds its half.
  return static_cast<std::uint32_t>(sorted.size());
}

}  // namespace

Json to_json_value(const ContributorStats& stats) {
  return Json{{"email", stats.email},
              {"name", stats.name},
              {"commit_count", stats.commit_count},
              {"lines_added", stats.lines_added},
              {"lines_removed", stats.lines_removed},
              {"files_touched", stats.files_touched},
              {"review_participation", json_f32(stats.review_participation)},
              {"participation_pct", json_f32(stats.participation_pct)},
              {"code_quality", json_f32(stats.code_quality)}};
}

// compute_team_metrics sets only commits_per_week; the other two keep their zero defaults.
Json to_json_value(const CodeVelocity& velocity) {
  return Json{{"commits_per_week", json_f32(velocity.commits_per_week)},
              {"prs_per_week", json_f32(velocity.prs_per_week)},
              {"time_to_merge_hours", json_f32(velocity.time_to_merge_hours)}};
}

Json to_json_value(const QualityTrends& trends) {
  return Json{{"complexity_trend", floats_to_json(trends.complexity_trend)},
              {"test_coverage_trend", floats_to_json(trends.test_coverage_trend)},
              {"bug_fix_rate", json_f32(trends.bug_fix_rate)}};
}

Json to_json_value(const KnowledgeDistribution& distribution) {
  Json ownership = Json::object();
  // The list of pairs becomes an object keyed by path, so a repeated path would keep its last
  // owner. compute_team_metrics takes the paths from map keys, which are unique.
  for (const auto& [path, owner] : distribution.file_ownership) ownership[path] = owner;
  return Json{{"bus_factor", distribution.bus_factor},
              {"file_ownership", std::move(ownership)},
              {"knowledge_gaps", distribution.knowledge_gaps}};
}

Json to_json_value(const TeamMetrics& metrics) {
  Json contributors = Json::array();
  for (const auto& stats : metrics.contributors) contributors.push_back(to_json_value(stats));
  return Json{{"contributors", std::move(contributors)},
              {"code_velocity", to_json_value(metrics.code_velocity)},
              {"quality_trends", to_json_value(metrics.quality_trends)},
              {"knowledge_distribution", to_json_value(metrics.knowledge_distribution)}};
}

GitResult<TeamMetrics> compute_team_metrics(const std::filesystem::path& repo_path, std::uint32_t since_days) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto now = now_seconds();
  if (!now) return fail(now.error());
  // The day count is widened before the multiplication, which would overflow 32 bits from 49711
  // days on. A window reaching back past 1970 is refused below.
  std::int64_t window_start = *now - static_cast<std::int64_t>(since_days) * kSecondsPerDay;
  if (window_start < 0) return fail(GitError::generic(kClockBeforeEpoch));

  Revwalk walk;
  if (auto st = check(git_revwalk_new(out(walk), repo->get())); !st) return fail(st.error());
  // The walk needs a commit to start from, so a repository whose HEAD has no commit yet fails
  // here.
  if (auto st = check(git_revwalk_push_head(walk.get())); !st) return fail(st.error());

  // The walk reads the commits in its order; their diffs come after, over threads.
  struct WalkedCommit {
    std::string email;
    std::string name;
  };
  std::vector<git_oid> ids;
  std::vector<WalkedCommit> walked;
  std::optional<std::int64_t> oldest_time;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (auto st = check(rc); !st) return fail(st.error());
    Commit commit;
    if (auto st = check(git_commit_lookup(out(commit), repo->get(), &id)); !st) return fail(st.error());
    std::int64_t time = git_commit_time(commit.get());
    if (time < window_start) continue;  // older commits may still be followed by newer ones
    // Only commits inside the window count, so the rate below covers the time since the oldest of
    // them, not the age of the branch.
    oldest_time = oldest_time ? std::min(*oldest_time, time) : time;
    const git_signature* author = git_commit_author(commit.get());
    // The signature belongs to the commit, which is released at the end of this turn, so the texts
    // are kept as strings of their own.
    walked.push_back({commit_text(commit.get(), author->email), commit_text(commit.get(), author->name)});
    ids.push_back(id);
  }
  std::vector<CommitChanges> changes = changes_over_threads(repo->get(), ids);

  // Tallied in the walk's order, as one pass would: the first failure is the answer.
  std::unordered_map<std::string, AuthorTally> tallies;
  FileTable files;
  const std::uint32_t total_commits = static_cast<std::uint32_t>(ids.size());
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (changes[at].error) return fail(std::move(*changes[at].error));
    // The email text is the identity: one person with two addresses becomes two contributors.
    AuthorTally& tally = tallies[walked[at].email];
    // The first non-empty name in walk order stands for the author, even if other commits use
    // another spelling.
    if (tally.name.empty()) tally.name = walked[at].name;
    ++tally.commit_count;
    tally_commit_changes(changes[at], walked[at].email, tally, files);
  }

  std::uint64_t total_lines = 0;
  // One operand is widened first so that the sum of two 32-bit counts cannot wrap.
  for (const auto& [email, tally] : tallies) total_lines += std::uint64_t{tally.lines_added} + tally.lines_removed;

  TeamMetrics metrics;
  for (auto& [email, tally] : tallies) {
    ContributorStats stats;
    stats.email = email;
    stats.name = tally.name;
    stats.commit_count = tally.commit_count;
    stats.lines_added = tally.lines_added;
    stats.lines_removed = tally.lines_removed;
    stats.files_touched.assign(tally.paths.begin(), tally.paths.end());
    // Share of all changed lines, added and removed together: 30 of 120 gives 25. With no changed
    // lines the share stays 0 and the division by zero is avoided.
    if (total_lines > 0) {
      float own = static_cast<float>(std::uint64_t{tally.lines_added} + tally.lines_removed);
      stats.participation_pct = own / static_cast<float>(total_lines) * 100.0f;
    }
    metrics.contributors.push_back(std::move(stats));
  }
  // bus_factor_of relies on this order. Authors with equal counts keep the order of the hash map,
  // which is unspecified.
  std::stable_sort(metrics.contributors.begin(), metrics.contributors.end(),
                   [](const ContributorStats& a, const ContributorStats& b) { return a.commit_count > b.commit_count; });

  float days_covered = static_cast<float>(since_days);
  if (oldest_time) {
    auto later = now_seconds();
    if (!later) return fail(later.error());
    // At least one day, so that a commit made moments ago, or dated ahead of the clock, gives a
    // usable span.
    days_covered = std::max(static_cast<float>(*later - *oldest_time) / static_cast<float>(kSecondsPerDay), 1.0f);
  }
  // The divisor is at least one week: 14 commits over 2 days count as 14 a week, over 28 days as
  // 3.5.
  metrics.code_velocity.commits_per_week = static_cast<float>(total_commits) / std::max(days_covered / 7.0f, 1.0f);

  auto& knowledge = metrics.knowledge_distribution;
  knowledge.bus_factor = bus_factor_of(metrics.contributors);
  // Points into `tallies`, which must not change while this map is in use.
  std::unordered_map<std::string, const std::string*> names;
  for (const auto& [email, tally] : tallies) names[email] = &tally.name;
  for (const auto& [path, authors] : files) {
    const std::string* owner = nullptr;
    std::uint32_t best = 0;
    for (const auto& [email, count] : authors) {
      // The author with the most commits on the path owns it; on a tie the one met last in the
      // map's unspecified order wins.
      if (owner == nullptr || count >= best) {
        owner = &email;
        best = count;
      }
    }
    // The lookup cannot throw: an email enters `files` only after its tally exists.
    knowledge.file_ownership.emplace_back(path, *names.at(*owner));
    if (authors.size() == 1) knowledge.knowledge_gaps.push_back(path);
  }
  // The paths come out of a hash map, so sorting makes the list the same from run to run.
  std::sort(knowledge.knowledge_gaps.begin(), knowledge.knowledge_gaps.end());
  return metrics;
}

}  // namespace tolv::git
