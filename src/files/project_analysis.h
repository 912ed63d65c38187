#pragma once
// One walk over the project: counts of files, folders and lines, languages, well-known entry
// point and configuration files, and the longest text files. Limits cut it short as `truncated`.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct ProjectAnalysis {
  std::uint64_t total_files = 0;
  std::uint64_t total_directories = 0;
  std::uint64_t total_lines = 0;
  std::map<std::string, std::uint64_t> languages;
  std::vector<std::string> entry_points;
  std::vector<std::string> config_files;
  std::vector<std::pair<std::string, std::uint64_t>> largest_files;  // most lines first
  bool truncated = false;
};

Json to_json_value(const ProjectAnalysis& analysis);

// Walks `root`, leaving out entries named like one of `excluded_names`. Fails with
// "Analysis error: " when a folder cannot be listed. Blocking.
Result<ProjectAnalysis> analyze_project_tree(const std::filesystem::path& root,
                                             const std::vector<std::string>& excluded_names);

}  // namespace tolv
