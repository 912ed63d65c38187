#pragma once
// A bounded, best-effort text search over the project's files. Every limit that stops it, and
// every piece it could not read, shows as `truncated` rather than as a failure.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/file_service.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct SearchMatch {
  std::string file_path;  // relative to the project root
  std::uint64_t line_number = 0;
  std::string content;  // the line trimmed, at most 500 characters and "…"
  std::string match_type = "content";
};

struct SearchResults {
  std::vector<SearchMatch> results;
  bool truncated = false;
};

Json to_json_value(const SearchMatch& match);
Json to_json_value(const SearchResults& results);

struct SearchRequest {
  std::filesystem::path root;
  std::string query;   // lowercased unless case-sensitive
  std::string suffix;  // "*" for every file
  bool case_sensitive = false;
  bool include_ignored = false;
  std::vector<std::string> excluded_names;
};

inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxSuffixBytes = 256;
inline constexpr std::size_t kMaxSearchHits = 100;

// Checks and prepares the page's query and file suffix against the current project root.
Result<SearchRequest> prepare_search(const FileService& service, const std::string& query,
                                     const std::optional<std::string>& file_pattern, bool case_sensitive,
                                     bool include_ignored);

// The walk itself. Blocking.
Result<SearchResults> search_project_files(const SearchRequest& request);

}  // namespace tolv
