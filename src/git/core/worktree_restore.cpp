/*
 * Collects the paths an operation can have written and forces index and working tree back to a
 * tree. take_back_failed_apply runs the whole sequence: paths from add_commit_paths go to
 * force_tree, and the repository's state and the write record are cleared only once that has
 * succeeded. The path lists are appended to, unsorted and with repeats, until force_tree puts them
 * in order.
 */
#include "git/core/worktree_restore.h"

#include <algorithm>
#include <string_view>

#include "git/core/index_write_lock.h"
#include "git/core/checkout_paths.h"
#include "git/core/operation_write_record.h"
#include "git/core/special_entry_checkout.h"

namespace tolv::git {

GitStatus add_differing_paths(git_repository* repo, const git_tree* from, const git_tree* to,
                              std::vector<std::string>& paths) {
  Diff diff;
  if (auto st = check(git_diff_tree_to_tree(out(diff), repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to),
                                            nullptr));
      !st) {
    return st;
  }
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    paths.emplace_back(delta->old_file.path);
    // No rename detection is run on the diff, so a moved file comes as a deletion and an addition,
    // and a delta normally adds one path.
    if (std::string_view(delta->new_file.path) != delta->old_file.path) paths.emplace_back(delta->new_file.path);
  }
  return ok_unit;
}

GitStatus add_commit_paths(git_repository* repo, const git_commit* commit, const git_tree* head,
                           std::vector<std::string>& paths) {
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), commit)); !st) return st;
  const unsigned parents = git_commit_parentcount(commit);
  // A root commit has no parent to differ from: against the empty tree, all its files count.
  if (parents == 0) {
    if (auto st = add_differing_paths(repo, nullptr, tree.get(), paths); !st) return st;
  }
  for (unsigned i = 0; i < parents; ++i) {
    Commit parent;
    if (auto st = check(git_commit_parent(out(parent), commit, i)); !st) return st;
    Tree parent_tree;
    if (auto st = check(git_commit_tree(out(parent_tree), parent.get())); !st) return st;
    if (auto st = add_differing_paths(repo, parent_tree.get(), tree.get(), paths); !st) return st;
  }
  if (head != nullptr) return add_differing_paths(repo, head, tree.get(), paths);
  return ok_unit;
}

GitStatus force_tree(git_repository* repo, const git_tree* tree, std::vector<std::string> written) {
  const auto* target = reinterpret_cast<const git_object*>(tree);
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  SpecialEntryGuard special_entries(repo, options);
  if (auto st = check(git_checkout_tree(repo, target, &options)); !st) return st;
  Index index;
  if (auto st = check(git_repository_index(out(index), repo)); !st) return st;
  // Replaces the index's entries with the tree's, so conflict entries of a stopped merge do not
  // stay behind.
  if (auto st = check(git_index_read_tree(index.get(), tree)); !st) return st;
  if (auto st = write_index(index.get()); !st) return st;
  if (auto st = special_entries.write_again_under_new_attributes(repo); !st) return st;
  // libgit2 takes an empty path list as no limit, which with the removal flag below would reach
  // untracked files everywhere.
  if (written.empty()) return ok_unit;

  std::sort(written.begin(), written.end());
  // std::unique drops only neighbouring repeats, hence the sort: b, a, b becomes a, b. A path that
  // differs from both a parent and HEAD is listed twice.
  written.erase(std::unique(written.begin(), written.end()), written.end());
  git_checkout_options sweep = GIT_CHECKOUT_OPTIONS_INIT;
  sweep.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  return checkout_exact_paths(sweep, written, [repo, target](const git_checkout_options* options) {
    return git_checkout_tree(repo, target, options);
  });
}

GitError take_back_failed_apply(git_repository* repo, const git_commit* applied, GitError error) {
  if (error.code == GIT_ECONFLICT) return error;
  // Called on the spot, so that an early return ends just the take-back and its failure stays
  // apart from the error being answered.
  const auto taken_back = [&]() -> GitStatus {
    Object head;
    // Peeling to a commit is what makes the cast of the object below valid.
    if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return st;
    Tree head_tree;
    if (auto st = check(git_commit_tree(out(head_tree), reinterpret_cast<const git_commit*>(head.get()))); !st) {
      return st;
    }
    std::vector<std::string> paths;
    if (auto st = add_commit_paths(repo, applied, head_tree.get(), paths); !st) return st;
    if (auto st = force_tree(repo, head_tree.get(), std::move(paths)); !st) return st;
    if (auto st = check(git_repository_state_cleanup(repo)); !st) return st;
    return end_operation_write(repo);
  }();
  if (!taken_back) {
    // Only the message grows; the code remains that of the first failure, so callers can still
    // tell cases apart by it.
    error.message += "; what was written could not be taken back: " + taken_back.error().text();
  }
  return error;
}

}  // namespace tolv::git
