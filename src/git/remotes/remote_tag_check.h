#pragma once
// Tags are never moved on a remote by a push without force: libgit2 would take a tag whose new
// target descends from the old one for a fast-forward, Git refuses it ("already exists"). Blocking.
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/remotes/push_transfer.h"

namespace tolv::git {

// `refspecs` ("refs/tags/<name>:refs/tags/<name>") without those whose remote tag exists with
// another id than the local one; each left out is recorded in `rejections` as "already exists".
// `remote` is connected for pushing, so its reference list is the one the push will update.
GitResult<std::vector<std::string>> drop_tags_the_remote_holds(git_repository* repo, git_remote* remote,
                                                                 const std::vector<std::string>& refspecs,
                                                                 PushRejections& rejections);

}  // namespace tolv::git
