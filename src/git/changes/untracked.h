#pragma once
// The untracked files below one folder, in pages of status rows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/changes/status.h"
#include "json/json.h"

namespace tolv::git {

inline constexpr std::size_t kUntrackedPageSize = 1000;

struct UntrackedPage {
  std::vector<StatusEntry> entries;
  bool has_more = false;
  std::uint64_t next_offset = 0;
};

Json to_json_value(const UntrackedPage& page);

// Untracked entries at or below `directory` (libgit2 path form, taken literally), skipping the
// first `offset` of them. Blocking.
GitResult<UntrackedPage> list_untracked_page(const std::filesystem::path& repo_path, const std::string& directory,
                                             std::uint64_t offset);

}  // namespace tolv::git
