#pragma once
// libgit2 1.5 pushes no wildcard refspecs: a refspec such as "refs/tags/*:refs/tags/*" is
// expanded here into one refspec per matching local reference, keeping its force mark.
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitResult<std::vector<std::string>> expand_push_refspecs(git_repository* repo, const std::vector<std::string>& refspecs);

}  // namespace tolv::git
