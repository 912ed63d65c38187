#pragma once
// One blob written to its working-tree path under the attributes in force there: the blob's bytes
// through the filters libgit2 loads for the path (line endings, ident, any registered filter
// driver), replacing the file whole through a temporary beside it and a rename, so that the file
// holds its old content or its new one at every moment, never nothing. The file keeps its
// permission bits, with the executable ones where it can be read as the entry's mode says.
// Blocking.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The bytes of blob `id` as the working tree is to hold them at `git_path` of `repo`.
GitResult<std::string> worktree_bytes_of_blob(git_repository* repo, const std::string& git_path, const git_oid& id);

// Replaces the file at `git_path` of `repo`'s working tree with `bytes`, as `write_blob_to_worktree`
// does; the stat data of the file written.
GitResult<struct stat> replace_worktree_file(git_repository* repo, const std::string& git_path, std::string_view bytes,
                                             std::uint32_t mode);

// Writes blob `id` of `mode` (a regular file, executable or not) to `git_path` of `repo`'s working
// tree, whose folder exists and was swept of killed writers' temporaries
// (`platform::remove_leftover_temporaries`) by the caller, once for all the files it writes there;
// the stat data of the file written.
GitResult<struct stat> write_blob_to_worktree(git_repository* repo, const std::string& git_path, const git_oid& id,
                                              std::uint32_t mode);

// Gives `entry` the stat data of its file just written, as libgit2's checkout leaves it.
void set_entry_stat(git_index_entry& entry, const struct stat& info);

}  // namespace tolv::git
