#pragma once
// Whether the "filter" attribute can be set for a path at all, told without libgit2's lookup: it
// can only where an attributes file libgit2 reads for the path mentions "filter" (by name, or in
// a macro, which only files read for every path define). Those files: "info/attributes", the file
// `core.attributesFile` names (any setting counts as a mention), the XDG and system files, and
// the ".gitattributes" of the path's folder and of every folder above it, in the working tree
// (tracked or not) and in the index. A folder that is a link, a file that is not a regular one
// that reads whole, and every failure count as a mention.
//
// The files read once per command, as git reads them once per run: while a
// `FilterAttributeScope` lives on a thread, what that thread read of the shared and the working
// tree's files is kept, per repository, until the scope ends or `forget_worktree_attribute_files`
// (a checkout that changed an attributes file has the files it wrote looked at again); the
// index's files are looked up in the repository's index at each call, their content kept by blob
// id. Outside a scope every path counts as mentioned. Each thread keeps its own: nothing is shared.
#include <git2.h>

namespace tolv::git {

class FilterAttributeScope {
 public:
  FilterAttributeScope();
  ~FilterAttributeScope();
  FilterAttributeScope(const FilterAttributeScope&) = delete;
  FilterAttributeScope& operator=(const FilterAttributeScope&) = delete;
};

// False only where no attributes file read for `path` (relative to the working tree's top) in
// `repo` mentions "filter".
bool filter_attribute_may_apply(git_repository* repo, const char* path);

// Drops what this thread's scope kept of the working tree's and the shared attributes files.
void forget_worktree_attribute_files();

}  // namespace tolv::git
