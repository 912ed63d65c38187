#pragma once
// The reflog of HEAD, newest first. Blocking.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct ReflogEntry {
  std::uint64_t index = 0;  // position counted from the newest entry
  std::string new_oid;
  std::string old_oid;
  std::string message;    // "" when absent; these three as `object_text` shows them
  std::string committer;
  std::string email;
  std::int64_t timestamp = 0;
};

Json to_json_value(const ReflogEntry& entry);

inline constexpr std::uint64_t kDefaultReflogLimit = 100;
inline constexpr std::uint64_t kMaxReflogLimit = 1000;

// At most `limit` of the newest entries are examined; those whose new id is all zeros are left
// out but keep their positions. A HEAD without a reflog gives an empty list.
GitResult<std::vector<ReflogEntry>> read_head_reflog(const std::filesystem::path& repo_path, std::uint64_t limit);

}  // namespace tolv::git
