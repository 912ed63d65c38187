#pragma once
// Object ids given by the page: parsed over the whole text (1 to 40 hexadecimal digits, a shorter
// text completed with zeros), so only a full id names an object.
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitResult<git_oid> parse_oid(std::string_view hex);

// The commit a page-given id names; a tree, blob or tag object is refused.
GitResult<Commit> lookup_commit(git_repository* repo, std::string_view hex);

}  // namespace tolv::git
