#include "git/history/team_metrics.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "git/core/object_text.h"
#include "git/core/repository_open.h"
#include "json/encode.h"
#include "util/lossy_utf8.h"

namespace tolv::git {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct AuthorTally {
  std::string name;
  std::uint32_t commit_count = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::unordered_set<std::string> paths;
};

using FileTable = std::unordered_map<std::string, std::unordered_map<std::string, std::uint32_t>>;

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

// Adds one commit's first-parent diff to the author's tally and the file table.
GitStatus tally_commit_changes(git_repository* repo, git_commit* commit, const std::string& email,
                               AuthorTally& tally, FileTable& files) {
  Tree tree;
  if (git_commit_tree(out(tree), commit) != 0) return ok_unit;  // counted without lines or files
  Tree parent_tree;
  Commit parent;
  if (git_commit_parentcount(commit) > 0 && git_commit_parent(out(parent), commit, 0) == 0) {
    if (git_commit_tree(out(parent_tree), parent.get()) != 0) parent_tree.reset();
  }
  Diff diff;
  if (auto st = check(git_diff_tree_to_tree(out(diff), repo, parent_tree.get(), tree.get(), nullptr)); !st) return st;
  DiffStats stats;
  if (auto st = check(git_diff_get_stats(out(stats), diff.get())); !st) return st;
  tally.lines_added += static_cast<std::uint32_t>(git_diff_stats_insertions(stats.get()));
  tally.lines_removed += static_cast<std::uint32_t>(git_diff_stats_deletions(stats.get()));
  auto touch = [&](const char* path) {
    if (path == nullptr) return;
    std::string text = lossy_utf8(path);
    tally.paths.insert(text);
    files[text][email] += 1;
  };
  for (size_t i = 0, count = git_diff_num_deltas(diff.get()); i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    touch(delta->old_file.path);
    if (delta->new_file.path == nullptr || delta->old_file.path == nullptr ||
        std::string_view(delta->new_file.path) != delta->old_file.path) {
      touch(delta->new_file.path);
    }
  }
  return ok_unit;
}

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
  std::int64_t window_start = *now - static_cast<std::int64_t>(since_days) * kSecondsPerDay;
  if (window_start < 0) return fail(GitError::generic(kClockBeforeEpoch));

  Revwalk walk;
  if (auto st = check(git_revwalk_new(out(walk), repo->get())); !st) return fail(st.error());
  if (auto st = check(git_revwalk_push_head(walk.get())); !st) return fail(st.error());

  std::unordered_map<std::string, AuthorTally> tallies;
  FileTable files;
  std::uint32_t total_commits = 0;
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
    oldest_time = oldest_time ? std::min(*oldest_time, time) : time;
    ++total_commits;

    const git_signature* author = git_commit_author(commit.get());
    std::string email = commit_text(commit.get(), author->email);
    std::string name = commit_text(commit.get(), author->name);
    AuthorTally& tally = tallies[email];
    if (tally.name.empty()) tally.name = name;
    ++tally.commit_count;
    if (auto st = tally_commit_changes(repo->get(), commit.get(), email, tally, files); !st) return fail(st.error());
  }

  std::uint64_t total_lines = 0;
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
    if (total_lines > 0) {
      float own = static_cast<float>(std::uint64_t{tally.lines_added} + tally.lines_removed);
      stats.participation_pct = own / static_cast<float>(total_lines) * 100.0f;
    }
    metrics.contributors.push_back(std::move(stats));
  }
  std::stable_sort(metrics.contributors.begin(), metrics.contributors.end(),
                   [](const ContributorStats& a, const ContributorStats& b) { return a.commit_count > b.commit_count; });

  float days_covered = static_cast<float>(since_days);
  if (oldest_time) {
    auto later = now_seconds();
    if (!later) return fail(later.error());
    days_covered = std::max(static_cast<float>(*later - *oldest_time) / static_cast<float>(kSecondsPerDay), 1.0f);
  }
  metrics.code_velocity.commits_per_week = static_cast<float>(total_commits) / std::max(days_covered / 7.0f, 1.0f);

  auto& knowledge = metrics.knowledge_distribution;
  knowledge.bus_factor = bus_factor_of(metrics.contributors);
  std::unordered_map<std::string, const std::string*> names;
  for (const auto& [email, tally] : tallies) names[email] = &tally.name;
  for (const auto& [path, authors] : files) {
    const std::string* owner = nullptr;
    std::uint32_t best = 0;
    for (const auto& [email, count] : authors) {
      if (owner == nullptr || count >= best) {
        owner = &email;
        best = count;
      }
    }
    knowledge.file_ownership.emplace_back(path, *names.at(*owner));
    if (authors.size() == 1) knowledge.knowledge_gaps.push_back(path);
  }
  std::sort(knowledge.knowledge_gaps.begin(), knowledge.knowledge_gaps.end());
  return metrics;
}

}  // namespace tolv::git
