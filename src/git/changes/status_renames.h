#pragma once
// The renames of identical content between HEAD and the index in status lists, paired as git
// pairs them: libgit2's status pairs files of one content in an order of its own.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

struct ExactRenames {
  std::unordered_map<std::string, std::string> sources;  // new path -> the old path git gives it
  std::unordered_set<std::string> now_paired;             // deleted files git pairs, libgit2 did not
  std::vector<std::string> left_deleted;                  // old paths libgit2 paired, git does not; sorted
};

// The staged renames of identical content of `entries` as git pairs them, where that differs.
ExactRenames exact_renames_as_git_pairs(const std::vector<const git_status_entry*>& entries);

}  // namespace tolv::git
