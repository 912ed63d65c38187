#pragma once
// Remote URLs that are relative local paths ("../origin.git", as `git remote add origin ../x.git`
// writes them): git reads them from the repository's working folder, libgit2 from the process's.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Points this handle of the remote (not its configuration) at the absolute paths its relative
// local fetch and push URLs name, from the working folder (a bare repository's own folder).
// Called before the handle connects; messages and hooks keep the configured text.
GitStatus resolve_local_remote_paths(git_repository* repo, git_remote* remote);

}  // namespace tolv::git
