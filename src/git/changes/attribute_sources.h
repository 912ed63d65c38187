#pragma once
// Whether a gitattributes file could apply to a diff's files: libgit2 looks the "diff" attribute
// up for each file it prints, several file system calls a file, also where there is none. Blocking.
#include "git/core/libgit2.h"

namespace tolv::git {

// False only when none can: no "info/attributes", no "core.attributesFile", no attributes file in
// libgit2's global (XDG) or system folders, and no ".gitattributes" in the index or in a working
// tree folder holding one of `diff`'s paths (or above it). True for a repository without a
// working tree.
bool attributes_may_apply(git_repository* repo, git_diff* diff);

}  // namespace tolv::git
