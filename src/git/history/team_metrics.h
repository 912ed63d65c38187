#pragma once
// Who worked on the current branch's history during the last days: per-author tallies, velocity,
// bus factor and file ownership, computed by one walk from HEAD with a first-parent diff per commit.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct ContributorStats {
  std::string email;
  std::string name;
  std::uint32_t commit_count = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::vector<std::string> files_touched;
  float review_participation = 0;  // not measured
  float participation_pct = 0;
  float code_quality = 0;  // not measured
};

struct CodeVelocity {
  float commits_per_week = 0;
  float prs_per_week = 0;         // not measured
  float time_to_merge_hours = 0;  // not measured
};

struct QualityTrends {  // not measured
  std::vector<float> complexity_trend;
  std::vector<float> test_coverage_trend;
  float bug_fix_rate = 0;
};

struct KnowledgeDistribution {
  std::uint32_t bus_factor = 1;
  std::vector<std::pair<std::string, std::string>> file_ownership;  // path → owner's name
  std::vector<std::string> knowledge_gaps;                          // paths with a single author
};

struct TeamMetrics {
  std::vector<ContributorStats> contributors;
  CodeVelocity code_velocity;
  QualityTrends quality_trends;
  KnowledgeDistribution knowledge_distribution;
};

Json to_json_value(const ContributorStats& stats);
Json to_json_value(const CodeVelocity& velocity);
Json to_json_value(const QualityTrends& trends);
Json to_json_value(const KnowledgeDistribution& distribution);
Json to_json_value(const TeamMetrics& metrics);

inline constexpr const char* kClockBeforeEpoch = "System clock is before the Unix epoch";

// Opens the repository at exactly `repo_path` and walks everything reachable from HEAD. Blocking.
GitResult<TeamMetrics> compute_team_metrics(const std::filesystem::path& repo_path, std::uint32_t since_days);

}  // namespace tolv::git
