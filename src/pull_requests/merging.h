#pragma once
// Merging a pull request with the service's merge, squash or rebase option; afterwards the
// repository's cached pull request lists go.
#include <cstdint>
#include <optional>
#include <string>

#include "hosting/hosting_error.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"
#include "json/json.h"

namespace tolv::pull_requests {

enum class MergeMethod { Merge, Squash, Rebase };

inline constexpr const char* kInvalidMergeMethod = "Invalid merge method. Use 'merge', 'squash', or 'rebase'";

// "merge", "squash" or "rebase", exactly.
std::optional<MergeMethod> merge_method_from_word(const std::string& word);

struct MergeOptions {
  std::optional<std::string> sha;
  std::optional<std::string> commit_title;
  std::optional<std::string> commit_message;
  MergeMethod method = MergeMethod::Merge;
};

struct MergeResult {
  std::string sha;
  bool merged = false;
  std::string message;
};

Json to_json_value(const MergeResult& result);

// The request bodies per service.
Json github_merge_body(const MergeOptions& options);
Json gitlab_merge_body(const MergeOptions& options);
Json bitbucket_merge_body(const MergeOptions& options);

// Through the manager's client (which must be present).
hosting::HostingResult<MergeResult> merge_hosting_pull_request(const RepoManager& manager,
                                                               const hosting::RemoteRepo& remote, std::uint32_t number,
                                                               const MergeOptions& options);

}  // namespace tolv::pull_requests
