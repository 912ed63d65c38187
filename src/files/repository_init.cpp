/*
 * Creates a repository through libgit2. A path holding a NUL is refused first, because c_str()
 * would be read only up to it and name another folder.
 */
#include "files/repository_init.h"

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "util/os_path.h"

namespace tolv {

Status<> create_repository(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return fail(kNulInPathMessage);
  git::ensure_libgit2();
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_MKPATH;
  git::Repository repo;
  if (auto created = git::check(git_repository_init_ext(git::out(repo), path.c_str(), &options)); !created) {
    return fail(created.error().text());
  }
  return ok_unit;
}

}  // namespace tolv
