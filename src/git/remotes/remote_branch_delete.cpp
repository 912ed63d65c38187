/*
 * Resolves a remote-tracking reference to a remote and a branch by matching prefixes against the
 * configured remotes, and deletes such a reference locally. The two functions share no state: each
 * opens the repository itself, so the deletion copes with a reference that has gone away in
 * between.
 */
#include "git/remotes/remote_branch_delete.h"

#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "util/os_path.h"
#include "util/utf8_check.h"

namespace tolv::git {

GitResult<RemoteBranch> map_remote_branch_to_remote(const std::filesystem::path& repo_path,
                                                    const std::string& remote_ref) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (remote_ref.size() < 13 || !remote_ref.starts_with("refs/remotes/")) {
    return fail(GitError::generic("Expected a remote-tracking branch reference"));
  }
  // c_str() would end the name at a NUL, and a shorter, different reference would be looked up.
  if (holds_nul(remote_ref)) return fail(GitError::generic(kNulInPathMessage));
  Reference ref;
  if (auto st = check(git_reference_lookup(out(ref), repo->get(), remote_ref.c_str())); !st) return fail(st.error());
  // A direct reference has no symbolic target and passes; a pointer such as
  // refs/remotes/origin/HEAD stops here.
  if (const char* target = git_reference_symbolic_target(ref.get()); target != nullptr && is_valid_utf8(target)) {
    return fail(GitError::generic("A symbolic remote HEAD pointer cannot be deleted as a branch"));
  }
  StrArray names;
  if (auto st = check(git_remote_list(names.get(), repo->get())); !st) return fail(st.error());
  std::optional<RemoteBranch> best;
  for (const auto& name : names.strings()) {
    if (!is_valid_utf8(name)) continue;
    const std::string prefix = "refs/remotes/" + name + "/";
    // The <= also skips a reference with nothing after the prefix, so `branch` is never empty.
    if (remote_ref.size() <= prefix.size() || !remote_ref.starts_with(prefix)) continue;
    // With remotes "team" and "team/eu", refs/remotes/team/eu/main matches both; the longer name
    // gives branch "main" on "team/eu", not "eu/main" on "team".
    if (!best || name.size() >= best->remote.size()) best = RemoteBranch{name, remote_ref.substr(prefix.size())};
  }
  if (!best) return fail(GitError::generic("Could not map remote-tracking branch to a configured remote"));
  return *best;
}

Status<> remove_local_tracking_ref(const std::filesystem::path& repo_path, const std::string& remote_ref) {
  auto repo = open_repository(repo_path);
  if (!repo) {
    return fail("Remote branch was deleted, but the local tracking ref could not be reopened: " +
                repo.error().message);
  }
  Reference ref;
  int rc = git_reference_lookup(out(ref), repo->get(), remote_ref.c_str());
  // Already gone is the wanted end state, so it counts as success.
  if (rc == GIT_ENOTFOUND) return ok_unit;
  if (rc < 0) {
    return fail("Remote branch was deleted, but its local tracking ref could not be inspected: " +
                GitError::from_libgit2(rc).message);
  }
  // libgit2 refuses this when the reference has changed since the lookup above.
  if (git_reference_delete(ref.get()) < 0) {
    return fail("Remote branch was deleted, but its local tracking ref could not be removed: " +
                GitError::from_libgit2(-1).message);
  }
  return ok_unit;
}

}  // namespace tolv::git
