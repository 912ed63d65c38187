/*
 * Turns a recorded unfinished write into an error, and likewise refuses when the record cannot be
 * read.
 */
#include "git/changes/unwritten_merge.h"

#include "git/core/operation_write_record.h"

namespace tolv::git {

GitStatus refuse_unwritten_merge(git_repository* repo) {
  auto stopped = operation_write_stopped(repo);
  if (!stopped) return fail(stopped.error());
  if (*stopped) return fail(GitError::generic(kUnwrittenMerge));
  return ok_unit;
}

}  // namespace tolv::git
