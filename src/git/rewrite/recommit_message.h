#pragma once
// The message of an existing commit as `git cherry-pick` and `git rebase` carry it into the new
// commit, bytes that are not UTF-8 included.
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The commit's message converted from its `encoding` header (none: UTF-8) to the repository's
// `i18n.commitEncoding` (none: UTF-8); unchanged when the two are one or the conversion fails.
// Bytes that are still not UTF-8 are left for `git commit`, which reads each such byte as Latin-1
// exactly as it does when `git cherry-pick` records the same commit.
std::string recommit_message(git_repository* repo, const git_commit* commit);

// The commit's author, its name and e-mail address converted as its message is: bytes that are
// not UTF-8 are kept, as `git cherry-pick` keeps them.
GitResult<Signature> recommit_author(git_repository* repo, const git_commit* commit);

}  // namespace tolv::git
