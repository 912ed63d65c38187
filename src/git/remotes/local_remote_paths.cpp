/*
 * Rewrites the fetch URL and the separate push URL of a remote handle, independently of each
 * other, wherever relative_local_remote_path returns a path for them; a URL that is absent or
 * gives no path is left alone.
 */
#include "git/remotes/local_remote_paths.h"

#include <filesystem>

#include "git/core/remote_url.h"

namespace tolv::git {

GitStatus resolve_local_remote_paths(git_repository* repo, git_remote* remote) {
  const char* workdir = git_repository_workdir(repo);
  const std::filesystem::path base = workdir != nullptr ? workdir : git_repository_path(repo);
  if (const char* url = git_remote_url(remote)) {
    if (auto path = relative_local_remote_path(url, base)) {
      if (auto st = check(git_remote_set_instance_url(remote, path->c_str())); !st) return st;
    }
  }
  if (const char* push = git_remote_pushurl(remote)) {
    if (auto path = relative_local_remote_path(push, base)) {
      if (auto st = check(git_remote_set_instance_pushurl(remote, path->c_str())); !st) return st;
    }
  }
  return ok_unit;
}

}  // namespace tolv::git
