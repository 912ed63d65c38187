/*
 * Removes, locks and unlocks linked worktrees found by name. Removal opens the repository, looks
 * up the registration and refuses a locked one, then takes one of two ways: a registration that no
 * longer validates just loses its record, while a valid one must pass the path walk, the directory
 * test, the current-worktree test and the status scan before libgit2 deletes its folder. The tests
 * have to stay ahead of that last prune, since it deletes files. Failures come back early as error
 * values, and nothing is kept between calls.
 */
#include "git/worktrees/worktree_removal.h"

#include <system_error>

#include "git/core/path_containment.h"
#include "git/core/repository_open.h"
#include "git/worktrees/worktree_lookup.h"
#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// Counted in bytes, not characters: 200 characters of three UTF-8 bytes each make 600 and are
// refused. The error text in lock_worktree spells out 512 and must change with this value.
constexpr std::size_t kMaxLockReasonBytes = 512;


// lookup_worktree hands the name to libgit2 as a C string, which ends at the first NUL. Without
// this test "a\0b" would find the worktree "a", and the caller would remove or lock the wrong one.
GitResult<Worktree> find_worktree(git_repository* repo, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(GitError::generic(kNulInPathMessage));
  return lookup_worktree(repo, name);
}

// Drops the registration of a worktree whose files are gone; nothing on disk is touched.
GitStatus prune_registration(git_worktree* worktree, const char* refusal) {
  // Null options mean libgit2's defaults, under which a locked or still valid worktree is not
  // prunable. The result is negative on error, 0 for no and positive for yes, so the error test
  // has to come before the comparison with 0.
  const int prunable = git_worktree_is_prunable(worktree, nullptr);
  if (auto checked = check(prunable); !checked) return checked;
  if (prunable == 0) return fail(GitError::generic(refusal));
  return check(git_worktree_prune(worktree, nullptr));
}

// Opens the worktree's own directory, because index and HEAD differ between worktrees and the
// repository the caller holds may be another checkout.
GitStatus ensure_no_changes(const fs::path& directory) {
  auto checkout = open_repository(directory);
  if (!checkout) return fail(checkout.error());
  git_status_options options;
  if (auto init = check(git_status_init_options(&options, GIT_STATUS_OPTIONS_VERSION)); !init) return init;
  // Ignored files count as changes too, since removal would delete them with the rest: a lone
  // ignored build folder is enough to refuse.
  options.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED |
                   GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_RECURSE_IGNORED_DIRS;
  StatusList statuses;
  if (auto listed = check(git_status_list_new(out(statuses), checkout->get(), &options)); !listed) return listed;
  if (git_status_list_entrycount(statuses.get()) != 0) {
    return fail(GitError::generic("Worktree has tracked, untracked, or ignored changes; clean it before removal"));
  }
  return ok_unit;
}

}  // namespace

// Tests each prefix of the path in turn: for "/srv/wt/x" these are "/", "/srv", "/srv/wt" and
// "/srv/wt/x". Looking at the last one alone would miss a link higher up. A plain file at the end
// passes here; remove_worktree_checked tests for a directory itself.
GitStatus check_worktree_removal_path(const std::filesystem::path& directory) {
  if (!directory.is_absolute()) return fail(GitError::generic("Worktree path must be absolute before removal"));
  fs::path walked;
  for (const auto& part : directory) {
    // A trailing slash gives an empty last part, which adds nothing to the walk.
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(GitError::generic("Worktree path must not contain parent traversal"));
    walked /= part;
    std::error_code error;
    const auto status = fs::symlink_status(walked, error);
    // Comes before the error test because a missing entry may set the error code as well, and
    // would then be reported with the system's text instead of this one.
    if (status.type() == fs::file_type::not_found) {
      return fail(GitError::generic("Worktree path is incomplete or no longer exists"));
    }
    if (error) return fail(fs_error(error));
    if (status.type() == fs::file_type::symlink) {
      return fail(GitError::generic("Refusing to remove a worktree through a symlinked path"));
    }
  }
  return ok_unit;
}

GitStatus remove_worktree_checked(const std::filesystem::path& repo_path, const std::string& name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto worktree = find_worktree(repo->get(), name);
  if (!worktree) return fail(worktree.error());
  // Asked before validation, so a lock also protects a registration whose folder is absent at the
  // moment.
  const int locked = git_worktree_is_locked(nullptr, worktree->get());
  if (auto checked = check(locked); !checked) return checked;
  if (locked > 0) return fail(GitError::generic("Unlock the worktree before removing it"));
  if (git_worktree_validate(worktree->get()) != 0) {
    return prune_registration(worktree->get(), "Worktree is stale but cannot be pruned safely");
  }

  const fs::path directory = git_worktree_path(worktree->get());
  // Walks the path as registered, before canonical resolves it; afterwards the links would no
  // longer be visible.
  if (auto safe = check_worktree_removal_path(directory); !safe) return safe;
  std::error_code error;
  const fs::path resolved = fs::canonical(directory, error);
  // The walk has already reported a folder that was missing then, so this covers one that vanishes
  // between the two calls.
  if (error == std::errc::no_such_file_or_directory) {
    return prune_registration(worktree->get(), "Worktree is missing but cannot be pruned safely");
  }
  if (error) return fail(fs_error(error));
  const auto status = fs::symlink_status(resolved, error);
  if (error) return fail(fs_error(error));
  if (status.type() != fs::file_type::directory) {
    return fail(GitError::generic("Refusing to remove a worktree path that is not a real directory"));
  }

  // Both sides are canonical before they are compared, so different spellings of one folder match.
  // With the repository open at /srv/wt/x, removing /srv/wt/x or /srv/wt is refused.
  const char* workdir_text = git_repository_workdir(repo->get());
  if (workdir_text == nullptr) return fail(GitError::generic("Cannot remove from a bare repository"));
  const fs::path workdir = fs::canonical(workdir_text, error);
  if (error) return fail(fs_error(error));
  if (path_is_within(workdir, resolved)) {
    return fail(GitError::generic("Cannot remove the current worktree or a directory containing it"));
  }
  if (auto clean = ensure_no_changes(resolved); !clean) return clean;

  git_worktree_prune_options options;
  if (auto init = check(git_worktree_prune_options_init(&options, GIT_WORKTREE_PRUNE_OPTIONS_VERSION)); !init) {
    return init;
  }
  // The worktree is still valid here, so libgit2 would decline without the first flag; the second
  // makes it delete the folder along with the registration. The flag for locked worktrees is left
  // out, so a lock set since the test above still stops the prune.
  options.flags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE;
  return check(git_worktree_prune(worktree->get(), &options));
}

GitStatus lock_worktree(const std::filesystem::path& repo_path, const std::string& name,
                        const std::optional<std::string>& reason, bool locked) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto worktree = find_worktree(repo->get(), name);
  if (!worktree) return fail(worktree.error());
  const int current = git_worktree_is_locked(nullptr, worktree->get());
  if (auto checked = check(current); !checked) return checked;
  // A worktree that is already locked keeps its old reason: a new one is neither stored nor
  // tested.
  if ((current > 0) == locked) return ok_unit;
  // Unlocking skips the validation below, so a stale registration can be unlocked and then
  // removed.
  if (!locked) return check(git_worktree_unlock(worktree->get()));

  if (auto valid = check(git_worktree_validate(worktree->get())); !valid) {
    return fail(GitError::generic("Cannot lock an invalid worktree registration: " + valid.error().message));
  }
  if (reason && (reason->size() > kMaxLockReasonBytes || reason->find_first_of("\r\n") != std::string::npos)) {
    return fail(GitError::generic("Worktree lock reason must be at most 512 bytes and contain no line breaks"));
  }
  // The reason is passed as a C string and would be cut at a NUL. No reason at all becomes a null
  // pointer, which locks without one.
  if (reason && holds_nul(*reason)) return fail(GitError::generic(kNulInPathMessage));
  return check(git_worktree_lock(worktree->get(), reason ? reason->c_str() : nullptr));
}

}  // namespace tolv::git
