/*
 * Lists the linked worktrees of a repository and adds new ones. Listing describes each name
 * libgit2 reports and sorts the results without regard to case. Adding checks names and
 * destination before it opens the repository, then finds or creates the branch, and only then lets
 * libgit2 create the worktree. A branch created for a worktree that then fails is deleted again,
 * which is why its origin is carried along with its reference.
 */
#include "git/worktrees/worktree_list.h"

#include <algorithm>
#include <system_error>

#include "git/history/branch_worktree.h"
#include "git/core/path_containment.h"
#include "git/core/repo_guard.h"
#include "git/core/repository_open.h"
#include "git/worktrees/worktree_lookup.h"
#include "util/join_text.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/os_path.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// A folder that no longer exists gives none instead of an error, so a worktree whose directory was
// deleted can still be listed.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

GitResult<WorktreeInfo> describe_worktree(git_repository* repo, const std::string& name,
                                          const std::optional<fs::path>& workdir) {
  auto found = lookup_worktree(repo, name);
  if (!found) return fail(found.error());
  Worktree worktree = std::move(found.value());
  WorktreeInfo info;
  info.name = name;
  Buf reason;
  // The result has three meanings: negative is an error, 0 is unlocked and positive is locked,
  // with the reason written to the buffer.
  const int locked = git_worktree_is_locked(reason.get(), worktree.get());
  if (auto checked = check(locked); !checked) return fail(checked.error());
  info.is_locked = locked > 0;
  // A lock may carry no reason; the field then stays unset while is_locked is true.
  if (info.is_locked && !reason.view().empty()) info.lock_reason = lossy_utf8(reason.view());
  info.path = lossy_utf8(git_worktree_path(worktree.get()));
  const auto resolved = canonical_or_none(fs::path(git_worktree_path(worktree.get())));
  // Both paths must have resolved, so nothing is marked current when the repository is bare or the
  // worktree's folder is missing.
  info.is_current = resolved && workdir && same_canonical_path(*resolved, *workdir);
  // A failed validation is a finding about the worktree, not an error of the listing.
  info.is_valid = git_worktree_validate(worktree.get()) == 0;
  // With null options libgit2 applies its default rule, under which a valid or locked worktree is
  // not prunable.
  const int prunable = git_worktree_is_prunable(worktree.get(), nullptr);
  if (auto checked = check(prunable); !checked) return fail(checked.error());
  info.is_prunable = prunable > 0;
  return info;
}

bool valid_branch_ref(const std::string& name) {
  // Must come first: the check below reads a C string and would judge only the part before a NUL.
  if (name.find('\0') != std::string::npos) return false;
  const std::string ref = "refs/heads/" + name;
  int valid = 0;
  return git_reference_name_is_valid(&valid, ref.c_str()) == 0 && valid != 0;
}

// libgit2 uses the name as a directory name in the repository's "worktrees" folder, so separators
// and the special directory names are refused. The rules for branch names apply on top, which
// excludes a name with a space such as "my tree".
bool valid_worktree_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || ascii_lowercase(name) == ".git") return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  return valid_branch_ref(name);
}

// The destination with trailing separators (and a final ".") dropped, as a path reads its names.
fs::path without_trailing_separators(const std::string& destination) {
  std::string text = destination;
  // "/work/new/./" shrinks to "/work/new/.", then "/work/new/", then "/work/new". The length test
  // keeps the root "/" from becoming empty.
  while (text.size() > 1 && (text.back() == '/' || text.ends_with("/."))) {
    text.pop_back();
  }
  return fs::path(text);
}


// Checks of the destination alone; the folder it would be made at.
GitResult<fs::path> checked_destination(const std::string& destination) {
  const fs::path given = without_trailing_separators(destination);
  if (!given.is_absolute()) return fail(GitError::generic("Worktree destination must be an absolute path"));
  // The root directory is absolute but has nothing after its root, so it has no parent to create a
  // folder in.
  if (given.relative_path().empty()) {
    return fail(GitError::generic("Worktree destination must have a parent directory"));
  }
  std::error_code error;
  // Only the parent can be resolved, as the destination must not exist yet. Resolving it lets
  // add_worktree compare the real location with the repository's directory.
  const fs::path parent = fs::canonical(given.parent_path(), error);
  if (error) return fail(GitError::generic("Invalid worktree parent: " + os_error_text(error)));
  // Resolving succeeds for an ordinary file too, so the type needs its own test.
  if (!fs::is_directory(parent, error)) {
    return fail(GitError::generic("Worktree parent must be an existing directory"));
  }
  const fs::path final_name = given.filename();
  // A final ".." survives the trimming: "/work/.." has ".." as its last name and would lead out of
  // the resolved parent.
  if (final_name.empty() || final_name == "." || final_name == "..") {
    return fail(GitError::generic("Worktree destination must name a directory"));
  }
  const fs::path target = parent / final_name;
  // Links are not followed, so a dangling link also occupies the destination.
  const auto status = fs::symlink_status(target, error);
  // An absent path may set the error code as well; only other errors are failures.
  if (error && status.type() != fs::file_type::not_found) return fail(fs_error(error));
  if (status.type() != fs::file_type::not_found) {
    return fail(GitError::generic("Worktree destination already exists; choose a new directory"));
  }
  return target;
}

// The branch for the new worktree, and whether it was made for it.
struct WorktreeBranch {
  Reference ref;
  // True only after this operation created the branch; a branch that existed before must survive a
  // failed add.
  bool created = false;
};

// Uses an existing local branch if no worktree has it checked out, else creates one at the current
// HEAD commit.
GitResult<WorktreeBranch> branch_for_worktree(git_repository* repo, const std::string& branch_name) {
  WorktreeBranch branch;
  const int rc = git_branch_lookup(out(branch.ref), repo, branch_name.c_str(), GIT_BRANCH_LOCAL);
  if (rc == 0) {
    const std::string busy = "Cannot add worktree for branch '" + branch_name + "': it is already checked out in a worktree";
    Reference head;
    // Covers the repository that was opened; find_branch_worktree then searches for the branch
    // elsewhere. A HEAD that cannot be read, as on an unborn branch, does not block the choice.
    if (git_repository_head(out(head), repo) == 0 && git_reference_is_branch(head.get()) != 0) {
      const std::string shorthand = git_reference_shorthand(head.get());
      if (is_valid_utf8(shorthand) && shorthand == branch_name) return fail(GitError::generic(busy));
    }
    auto elsewhere = find_branch_worktree(repo, branch_name);
    if (!elsewhere) return fail(elsewhere.error());
    if (*elsewhere) return fail(GitError::generic(busy));
    return branch;
  }
  // Only a missing branch leads to creating one; other lookup errors are returned.
  if (rc != GIT_ENOTFOUND) return fail(GitError::from_libgit2(rc));
  Reference head;
  // Fails in a repository without commits, where there is nothing for a new branch to point to.
  if (auto found = check(git_repository_head(out(head), repo)); !found) return fail(found.error());
  Object commit;
  if (auto peeled = check(git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT)); !peeled) {
    return fail(peeled.error());
  }
  // The final 0 means no force, so a branch that has appeared under this name since the lookup is
  // not overwritten.
  if (auto made = check(git_branch_create(out(branch.ref), repo, branch_name.c_str(),
                                          reinterpret_cast<git_commit*>(commit.get()), 0));
      !made) {
    return fail(made.error());
  }
  branch.created = true;
  return branch;
}

// Deletes a branch made for a worktree that could not be added; the failures as texts.
std::vector<std::string> roll_back_branch(git_repository* repo, const std::string& branch_name) {
  Reference branch;
  if (auto found = check(git_branch_lookup(out(branch), repo, branch_name.c_str(), GIT_BRANCH_LOCAL)); !found) {
    return {"finding temporary branch '" + branch_name + "': " + found.error().text()};
  }
  if (auto deleted = check(git_branch_delete(branch.get())); !deleted) {
    return {"removing temporary branch '" + branch_name + "': " + deleted.error().text()};
  }
  return {};
}

}  // namespace

Json to_json_value(const WorktreeInfo& info) {
  return Json{{"name", info.name},
              {"path", info.path},
              {"is_current", info.is_current},
              {"is_valid", info.is_valid},
              {"is_locked", info.is_locked},
              {"lock_reason", info.lock_reason ? Json(*info.lock_reason) : Json(nullptr)},
              {"is_prunable", info.is_prunable}};
}

GitResult<std::vector<WorktreeInfo>> collect_worktrees(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  std::optional<fs::path> workdir;
  // A bare repository has no working directory, so the value stays unset.
  if (const char* dir = git_repository_workdir(repo->get())) workdir = canonical_or_none(dir);
  StrArray names;
  if (auto listed = check(git_worktree_list(names.get(), repo->get())); !listed) return fail(listed.error());
  std::vector<std::pair<std::string, WorktreeInfo>> keyed;
  for (const auto& name : names.strings()) {
    // Names that are not UTF-8 are left out of the list, whereas a worktree that cannot be
    // described fails the whole call.
    if (!is_valid_utf8(name)) continue;
    auto info = describe_worktree(repo->get(), name, workdir);
    if (!info) return fail(info.error());
    keyed.emplace_back(unicode_lowercase(name), std::move(info.value()));
  }
  // Sorting by the lowercase key puts "alpha" before "Zeta", which a plain byte comparison would
  // reverse. Names that differ only in case keep the order libgit2 gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WorktreeInfo> listed;
  for (auto& [key, info] : keyed) listed.push_back(std::move(info));
  return listed;
}

GitResult<WorktreeInfo> add_worktree(const std::filesystem::path& repo_path, const WorktreeRequest& request) {
  // The name checks below already call libgit2, before open_repository is reached.
  ensure_libgit2();
  if (!valid_worktree_name(request.name)) return fail(GitError::generic("Invalid worktree name"));
  if (!valid_branch_ref(request.branch_name)) return fail(GitError::generic("Invalid branch name"));
  if (holds_nul(request.destination)) return fail(GitError::generic(kNulInPathMessage));
  auto target = checked_destination(request.destination);
  if (!target) return fail(target.error());

  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir_text = git_repository_workdir(repo->get());
  if (workdir_text == nullptr) return fail(GitError::generic("Cannot add a worktree from a bare repository"));
  std::error_code error;
  const fs::path workdir = fs::canonical(workdir_text, error);
  if (error) return fail(GitError::generic("Invalid current worktree: " + os_error_text(error)));
  // Tested both ways, so that neither directory can contain the other: for a repository at
  // "/work/repo", "/work/repo/wt" is refused. Both paths have their links resolved by now.
  if (path_is_within(*target, workdir) || path_is_within(workdir, *target)) {
    return fail(GitError::generic("Choose a worktree destination outside the current repository directory"));
  }

  StrArray names;
  if (auto listed = check(git_worktree_list(names.get(), repo->get())); !listed) return fail(listed.error());
  // Done before the branch step, so a duplicate name is refused without leaving a new branch
  // behind.
  for (const auto& name : names.strings()) {
    if (name == request.name) return fail(GitError::generic("A worktree with that name already exists"));
  }

  // The first step that may write to the repository.
  auto branch = branch_for_worktree(repo->get(), request.branch_name);
  if (!branch) return fail(branch.error());

  git_worktree_add_options options;
  if (auto init = check(git_worktree_add_options_init(&options, GIT_WORKTREE_ADD_OPTIONS_VERSION)); !init) {
    return fail(init.error());
  }
  // The options only borrow the reference, so `branch` has to stay alive through the call. Without
  // a reference libgit2 would create a branch named after the worktree.
  options.ref = branch->ref.get();
  Worktree added;
  auto made = check(git_worktree_add(out(added), repo->get(), request.name.c_str(), target->c_str(), &options));
  if (!made) {
    // Released before the rollback, which opens and deletes the branch through a handle of its
    // own.
    branch->ref.reset();
    const auto rollback = branch->created ? roll_back_branch(repo->get(), request.branch_name) : std::vector<std::string>{};
    std::string message = "Could not create worktree: " + made.error().text() + ".";
    // The creation error always leads the message; rollback failures follow it, so neither hides
    // the other.
    if (!rollback.empty()) message += " Branch rollback was incomplete: " + join_text(rollback, "; ") + ".";
    message += " Inspect any partial worktree registration or destination before retrying.";
    return fail(GitError::generic(message));
  }
  // Filled from what the successful add established instead of being read back; fields not set
  // here keep their defaults.
  WorktreeInfo info;
  info.name = request.name;
  info.path = lossy_utf8(git_worktree_path(added.get()));
  info.is_valid = true;
  return info;
}

}  // namespace tolv::git
