/*
 * Moves HEAD to a commit given by hash or by a number of first-parent steps. The checkout and both
 * resets open the repository, refuse while another operation is in progress and resolve their
 * commit before they change anything. The detached checkout writes the tree first and moves HEAD
 * second, and undoes both on failure. The resets end in reset_head, which has no rollback.
 */
#include "git/history/history_moves.h"

#include <vector>

#include "git/history/head_snapshot.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/object_id.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/special_entry_checkout.h"

namespace tolv::git {
namespace {

GitStatus reset_head(git_repository* repo, const git_commit* commit, git_reset_t mode) {
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  SpecialEntryGuard special_entries(repo, options);
  // Only a hard reset writes files, so only it prepares them. This comes before git_reset, so that
  // a failure here leaves HEAD unmoved.
  if (mode == GIT_RESET_HARD) {
    Tree tree;
    if (auto st = check(git_commit_tree(out(tree), commit)); !st) return st;
    if (auto st = prepare_skip_worktree_files(repo, tree.get()); !st) return st;
  }
  const git_checkout_options* checkout = mode == GIT_RESET_HARD ? &options : nullptr;
  if (auto st = check(git_reset(repo, reinterpret_cast<const git_object*>(commit), mode, checkout)); !st) return st;
  return special_entries.write_again_under_new_attributes(repo);
}

}  // namespace

GitStatus checkout_detached_commit(const std::filesystem::path& repo_path, const std::string& hash) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  if (auto st = ensure_no_operation_in_progress(raw, "check out a commit"); !st) return st;
  auto commit = lookup_commit(raw, hash);
  if (!commit) return fail(commit.error());
  // Taken before the checkout, while HEAD still tells where to return to.
  auto snapshot = take_head_snapshot(raw);
  if (!snapshot) return fail(snapshot.error());

  // The tree goes before HEAD because libgit2 by default measures a safe checkout against HEAD's
  // tree. With HEAD moved first, the old files would look like the user's changes.
  GitStatus switched = checkout_tree_with(raw, commit->get(), GIT_CHECKOUT_SAFE);
  // Worked out before the next line reuses `switched` for the HEAD move. A conflict gives false
  // and the rollback gets no baseline; a written tree whose HEAD move then fails gives true and
  // the commit becomes the baseline.
  const bool tree_written = switched || may_have_written(switched.error());
  if (switched) switched = check(git_repository_set_head_detached(raw, git_commit_id(commit->get())));
  if (switched) return ok_unit;

  std::vector<std::string> failures;
  restore_head(raw, *snapshot, failures);
  restore_worktree(raw, *snapshot, tree_written ? commit->get() : nullptr, failures);
  return fail(rollback_outcome("Commit checkout", switched.error(), failures));
}

std::optional<git_reset_t> parse_reset_mode(std::string_view mode) {
  if (mode == "soft") return GIT_RESET_SOFT;
  if (mode == "mixed") return GIT_RESET_MIXED;
  if (mode == "hard") return GIT_RESET_HARD;
  return std::nullopt;
}

GitStatus reset_to_commit(const std::filesystem::path& repo_path, const std::string& commit, git_reset_t mode) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "reset history"); !st) return st;
  auto target = lookup_commit(repo->get(), commit);
  if (!target) return fail(target.error());
  return reset_head(repo->get(), target->get(), mode);
}

GitStatus reset_to_ancestor(const std::filesystem::path& repo_path, std::uint64_t steps, git_reset_t mode) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  if (auto st = ensure_no_operation_in_progress(raw, "reset history"); !st) return st;
  Reference head;
  if (auto st = check(git_repository_head(out(head), raw)); !st) return st;
  Object peeled;
  if (auto st = check(git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT)); !st) return st;
  // Ownership passes from `peeled` to `current`, so the object is freed once. The cast holds
  // because the peel asked for a commit.
  Commit current(reinterpret_cast<git_commit*>(peeled.release()));
  // Zero steps reset to HEAD's own commit. In a line of three commits, two steps reach the first
  // one, and a third step fails before anything has been reset.
  for (std::uint64_t step = 0; step < steps; ++step) {
    Commit parent;
    if (git_commit_parent(out(parent), current.get(), 0) < 0) {
      return fail(GitError::generic("No parent commit to reset to"));
    }
    current = std::move(parent);
  }
  return reset_head(raw, current.get(), mode);
}

}  // namespace tolv::git
