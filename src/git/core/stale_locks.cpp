/*
 * Checks, before a write begins, whether lock files stand in its way, and turns the first one
 * found into an error with advice. The public checks differ in the directory they search and the
 * names they pass, and all end in `refuse_locks_in`. They only look and take no lock, so one can
 * still appear afterwards.
 */
#include "git/core/stale_locks.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "git/core/index_write_lock.h"

namespace tolv::git {

std::string lock_refusal(const std::string& name, const std::filesystem::path& lock) {
  const std::string advice =
      fmt::format("If no Git program is running in this repository, remove '{}' and try again", lock.string());
  if (name == "index") return fmt::format("{}. {}", kIndexLocked, advice);
  return fmt::format("failed to lock file '{}' for writing: it exists; this might be due to a concurrent or crashed "
                     "process. {}",
                     lock.string(), advice);
}

namespace {

GitStatus refuse_locks_in(const std::filesystem::path& git_dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // The suffix is appended to the whole name: "refs/heads/main" gives "refs/heads/main.lock"
    // under `git_dir`.
    const std::filesystem::path lock = git_dir / (name + ".lock");
    std::error_code error;
    // The link itself is examined, so a dangling one still counts as a lock; the error code keeps
    // a failed lookup from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(lock, error))) {
      return fail(GitError::generic(lock_refusal(name, lock)));
    }
  }
  return ok_unit;
}

}  // namespace

GitStatus refuse_stale_locks(git_repository* repo, const std::vector<std::string>& names) {
  // A write holding the index's lock writes its copy, through the copy's own lock.
  if (auto working = working_index_of_git_dir(git_repository_path(repo))) {
    std::vector<std::string> others;
    for (const auto& name : names) {
      if (name != "index") {
        // "index.lock" is held by the running write itself and would always refuse here, so the
        // lock beside the copy is checked instead.
        others.push_back(name);
      } else if (auto st = refuse_locks_in(working->parent_path(), {working->filename().string()}); !st) {
        return st;
      }
    }
    return refuse_locks_in(git_repository_path(repo), others);
  }
  return refuse_locks_in(git_repository_path(repo), names);
}

GitStatus refuse_stale_shared_locks(git_repository* repo, const std::vector<std::string>& names) {
  return refuse_locks_in(git_repository_commondir(repo), names);
}

GitStatus refuse_stale_operation_locks(git_repository* repo) {
  std::vector<std::string> names{"index",      "HEAD",     "ORIG_HEAD",        "MERGE_HEAD",
                                 "MERGE_MODE", "MERGE_MSG", "CHERRY_PICK_HEAD", "REVERT_HEAD"};
  Reference head;
  // The lookup does not resolve HEAD, so a branch without commits is included too; a detached HEAD
  // adds no name.
  if (git_reference_lookup(out(head), repo, "HEAD") == 0 && git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    names.emplace_back(git_reference_symbolic_target(head.get()));
  }
  return refuse_stale_locks(repo, names);
}

}  // namespace tolv::git
