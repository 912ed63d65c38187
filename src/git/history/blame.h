#pragma once
// Who last changed each line of a file as one commit (or HEAD) stores it. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct BlameLine {
  std::uint64_t line_number = 0;  // 1-based
  std::string content;            // without its line ending; invalid UTF-8 as U+FFFD
  std::string commit_hash;
  std::string author;  // "Unknown" when not UTF-8
  std::string email;   // "" when not UTF-8
  std::int64_t timestamp = 0;
};

Json to_json_value(const BlameLine& line);

// Lines with no covering hunk, or whose hunk has no final signature, are left out.
GitResult<std::vector<BlameLine>> blame_file(const std::filesystem::path& repo_path,
                                             const std::optional<std::string>& commit_hash,
                                             const std::string& git_path);

}  // namespace tolv::git
