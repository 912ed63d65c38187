/*
 * Wraps libgit2's open and index calls so that each gives either an owning handle or the error,
 * with libgit2 set up before a repository is opened.
 */
#include "git/repository_open.h"

namespace tolv::git {

GitResult<Repository> open_repository(const std::filesystem::path& repo_path) {
  ensure_libgit2();
  Repository repo;
  if (auto opened = check(git_repository_open(out(repo), repo_path.c_str())); !opened) return fail(opened.error());
  return repo;
}

GitResult<Index> load_index(git_repository* repo) {
  Index index;
  if (auto loaded = check(git_repository_index(out(index), repo)); !loaded) return fail(loaded.error());
  return index;
}

}  // namespace tolv::git
