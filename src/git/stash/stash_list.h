#pragma once
// The stash list and the check that a (position, id) pair still names the same stash. Blocking.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

struct StashEntry {
  std::uint64_t index = 0;  // 0 is the newest stash (stash@{0})
  std::string message;      // invalid UTF-8 decoded with U+FFFD
  std::string oid;          // 40 lower-case hexadecimal digits
};

Json to_json_value(const StashEntry& entry);

inline constexpr const char* kStashListChanged =
    "The stash list changed since this action was selected; refresh the list and try again";

// Every stash of the repository at `repo_path`, newest first.
GitResult<std::vector<StashEntry>> list_stashes(const std::filesystem::path& repo_path);

// Succeeds only when the stash at `index` has the id `stash_oid`; stops at that index.
GitStatus verify_stash_entry(git_repository* repo, std::uint64_t index, const std::string& stash_oid);

}  // namespace tolv::git
