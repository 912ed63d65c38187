#pragma once
// git prints no diff whose file's lines it would show under a diff driver whose hunk-header
// pattern ("diff.<driver>.xfuncname", or "funcname") does not compile: it fails with a message
// naming the expression. libgit2 passes over such a pattern, so each diff is checked here, by
// what git reads: the "diff" attribute of the file's old path, else of its new one. Blocking.
#include <string>
#include <unordered_map>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The drivers whose pattern git cannot compile, each with git's message ("Invalid regexp to look
// for hunk header: <expression>" or "Last expression must not be negated: <lines>"). Empty in
// the usual case, and when the configuration cannot be read.
std::unordered_map<std::string, std::string> unusable_hunk_header_drivers(git_repository* repo);

// git's failure for `diff`, if it has one: a file whose sides are regular files (or absent),
// binary neither by its attributes nor by its bytes (a NUL in the first 8000, as git reads them),
// whose driver's pattern is unusable. `worktree_new_side`: the new sides are working-tree files.
GitStatus check_hunk_header_patterns(git_repository* repo, git_diff* diff, bool worktree_new_side);

}  // namespace tolv::git
