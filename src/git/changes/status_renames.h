#pragma once
// The renames of identical content in status lists, paired as git pairs them: libgit2's status
// pairs files of one content in an order of its own. Blocking.
#include <string>
#include <unordered_map>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

struct ExactRenamePairs {
  std::unordered_map<std::string, std::string> staged;    // new path -> its old path
  std::unordered_map<std::string, std::string> unstaged;  // old path -> its new path
};

// For the renames of identical content of `lists` (HEAD to index, and index to working tree with
// the working-tree files hashed as git would store them), the other side git gives each path,
// where it differs from libgit2's.
ExactRenamePairs exact_renames_as_git_pairs(git_repository* repo, const std::vector<StatusList>& lists);

}  // namespace tolv::git
