/*
 * Edits local branches through a repository handle that each function opens for itself, so nothing
 * is kept between calls. Both ways of creating a branch end in one helper. Rename and delete
 * refuse while an operation is in progress or a linked worktree has the branch checked out; rename
 * then leaves the change to the git command line, while the rest write through libgit2. Deletion
 * without force adds a merge check against a base commit chosen from the branch's configuration.
 */
#include "git/history/branch_edit.h"

#include "git/history/branch_worktree.h"
#include "git/core/git_cli_calls.h"
#include "git/core/libgit2.h"
#include "git/core/object_id.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {


// With force at 0, a name already taken makes libgit2 fail instead of moving the existing branch.
GitResult<std::string> create_at(git_repository* repo, const std::string& name, const git_commit* commit) {
  Reference created;
  if (auto st = check(git_branch_create(out(created), repo, name.c_str(), commit, 0)); !st) return fail(st.error());
  const git_oid* target = git_reference_target(created.get());
  if (target == nullptr) return fail(GitError::generic("Created branch has no target commit"));
  return oid_to_hex(*target);
}

// The lookup covers local branches alone, so `origin/main` is found just when a local branch has
// that very name.
GitResult<Reference> local_branch(git_repository* repo, const std::string& name) {
  Reference branch;
  if (auto st = check(git_branch_lookup(out(branch), repo, name.c_str(), GIT_BRANCH_LOCAL)); !st) {
    return fail(st.error());
  }
  return branch;
}

// A key counts as set when it reads as UTF-8 text.
bool config_string_set(git_config* config, const std::string& key) {
  Buf value;
  return git_config_get_string_buf(value.get(), config, key.c_str()) == 0 && is_valid_utf8(value.view());
}

// The commit the branch's tip must be contained in: its upstream's tip, else HEAD's.
GitResult<git_oid> safe_deletion_base(git_repository* repo, git_reference* branch, const std::string& name) {
  Config config;
  // A snapshot keeps both keys from one state of the configuration, even if it is written to
  // between the two reads.
  if (auto st = check(git_repository_config_snapshot(out(config), repo)); !st) return fail(st.error());
  const bool remote = config_string_set(config.get(), "branch." + name + ".remote");
  const bool merge = config_string_set(config.get(), "branch." + name + ".merge");
  if (remote && merge) {
    Reference upstream;
    // An upstream that is configured but gone, say after its remote-tracking reference was pruned,
    // refuses rather than falling back to HEAD, which would answer a different question.
    if (auto st = check(git_branch_upstream(out(upstream), branch)); !st) {
      return fail(GitError::generic("Cannot resolve the configured upstream for '" + name +
                          "'; refusing safe deletion: " + st.error().message));
    }
    const git_oid* tip = git_reference_target(upstream.get());
    if (tip == nullptr) {
      return fail(GitError::generic("Cannot determine the configured upstream tip for '" + name + "'; refusing safe deletion"));
    }
    // Copied out, since the id belongs to `upstream`, which is released at the end of this block.
    return *tip;
  }
  if (remote || merge) {
    return fail(GitError::generic("Branch '" + name + "' has incomplete upstream configuration; refusing safe deletion"));
  }
  Reference head;
  const int rc = git_repository_head(out(head), repo);
  // On an error such as an unborn HEAD there is no reference to read, so it is left alone and the
  // null pointer leads to the refusal below.
  const git_oid* head_tip = rc < 0 ? nullptr : git_reference_target(head.get());
  if (head_tip == nullptr) return fail(GitError::generic("Cannot determine HEAD commit; refusing safe deletion"));
  return *head_tip;
}

constexpr std::string_view kRemotesPrefix = "refs/remotes/";

}  // namespace

GitResult<std::string> create_branch_from_head(const std::filesystem::path& repo_path, const std::string& name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return fail(st.error());
  Object commit;
  if (auto st = check(git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT)); !st) return fail(st.error());
  return create_at(repo->get(), name, reinterpret_cast<const git_commit*>(commit.get()));
}

GitResult<std::string> create_branch_at_commit(const std::filesystem::path& repo_path, const std::string& name,
                                               const std::string& commit_hash) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto commit = lookup_commit(repo->get(), commit_hash);
  if (!commit) return fail(commit.error());
  return create_at(repo->get(), name, commit->get());
}

GitStatus rename_local_branch(const std::filesystem::path& repo_path, const std::string& old_name,
                              const std::string& new_name) {
  if (new_name.empty()) return fail(GitError::generic("Branch name must not be empty"));
  {
    // The handle lives inside this block, so it is released before the git command works on the
    // same repository.
    auto repo = open_repository(repo_path);
    if (!repo) return fail(repo.error());
    if (auto st = ensure_no_operation_in_progress(repo->get(), "rename a branch"); !st) return st;
    auto elsewhere = find_branch_worktree(repo->get(), old_name);
    if (!elsewhere) return fail(elsewhere.error());
    if (*elsewhere) return fail(GitError::generic("Cannot rename branch '" + old_name + "': it is checked out in another worktree"));
    // Looked up for the error alone: a missing branch is reported here, before git is started.
    if (auto branch = local_branch(repo->get(), old_name); !branch) return fail(branch.error());
  }
  return cli_rename_branch(repo_path, old_name, new_name);
}

GitStatus delete_branch_safely(const std::filesystem::path& repo_path, const std::string& name, bool force) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  if (auto st = ensure_no_operation_in_progress(raw, "delete a branch"); !st) return st;
  auto branch = local_branch(raw, name);
  if (!branch) return fail(branch.error());
  const GitError checked_out = GitError::generic("Cannot delete branch '" + name + "': it is checked out in a worktree");
  // This covers the HEAD of the opened repository; `find_branch_worktree` below covers the linked
  // worktrees. Both are needed, and both give the same message.
  if (git_branch_is_head(branch->get()) == 1) return fail(checked_out);
  auto elsewhere = find_branch_worktree(raw, name);
  if (!elsewhere) return fail(elsewhere.error());
  if (*elsewhere) return fail(checked_out);

  if (!force) {
    const git_oid* tip = git_reference_target(branch->get());
    if (tip == nullptr) return fail(GitError::generic("Cannot determine the branch tip; refusing safe deletion"));
    auto base = safe_deletion_base(raw, branch->get(), name);
    if (!base) return fail(base.error());
    // The equality test is needed because libgit2 does not count a commit as its own descendant.
    // With history A, B, C, a tip at B and a base at C is merged, while a tip at C and a base at B
    // is not. An error from the graph lookup is not 1 either, so it counts as unmerged and the
    // branch stays.
    const bool merged = git_oid_equal(tip, &*base) != 0 || git_graph_descendant_of(raw, &*base, tip) == 1;
    if (!merged) {
      return fail(GitError::generic("Branch '" + name +
                          "' is not fully merged into its upstream or HEAD; delete with force to remove it anyway"));
    }
  }
  return check(git_branch_delete(branch->get()));
}

GitStatus apply_branch_upstream(const std::filesystem::path& repo_path, const std::string& branch_name,
                                const std::optional<std::string>& upstream_ref) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto branch = local_branch(repo->get(), branch_name);
  if (!branch) return fail(branch.error());
  if (!upstream_ref) return check(git_branch_set_upstream(branch->get(), nullptr));

  // Full names are required: `refs/remotes/origin/main` passes, while `origin/main` and
  // `refs/heads/main` are refused.
  if (!std::string_view(*upstream_ref).starts_with(kRemotesPrefix)) {
    return fail(GitError::generic("Upstream must be an existing remote-tracking branch"));
  }
  Reference upstream;
  if (auto st = check(git_reference_lookup(out(upstream), repo->get(), upstream_ref->c_str())); !st) return st;
  const char* symbolic = git_reference_symbolic_target(upstream.get());
  // `refs/remotes/origin/HEAD` is the usual case: it points at another remote-tracking branch and
  // is not one itself.
  if (symbolic != nullptr && is_valid_utf8(symbolic)) {
    return fail(GitError::generic("A symbolic remote HEAD pointer cannot be used as an upstream"));
  }
  // libgit2 takes the upstream by its short name, so `refs/remotes/origin/main` is passed on as
  // `origin/main`.
  const char* shorthand = git_reference_shorthand(upstream.get());
  if (!is_valid_utf8(shorthand)) return fail(GitError::generic("Invalid upstream branch name"));
  return check(git_branch_set_upstream(branch->get(), shorthand));
}

}  // namespace tolv::git
