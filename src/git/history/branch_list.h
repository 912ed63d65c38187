#pragma once
// Every local and remote-tracking branch with the current one marked and each local branch's
// standing against its upstream. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

struct BranchInfo {
  std::string name;
  std::string full_name;
  bool is_remote = false;
  bool is_head = false;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::optional<std::string> sync_error;
  std::string last_commit;
};

Json to_json_value(const BranchInfo& branch);

// Local branches, then an entry for an unborn or detached HEAD, then remote-tracking branches.
GitResult<std::vector<BranchInfo>> list_branch_records(const std::filesystem::path& repo_path);

// The first line of the message (as `commit_text` shows it) without a trailing carriage return.
std::string first_message_line(const git_commit* commit);

}  // namespace tolv::git
