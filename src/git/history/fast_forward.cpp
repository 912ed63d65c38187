/*
 * Moves a branch, HEAD and the working tree to a target commit. The steps run in order and stop at
 * the first failure, after which the reference, HEAD and the files are set back to the original
 * commit in turn. Whether the target descends from the old tip is not tested here.
 */
#include "git/history/fast_forward.h"

#include <vector>

namespace tolv::git {
namespace {

GitStatus checkout_commit(git_repository* repo, const git_oid& id, unsigned strategy) {
  Object commit;
  if (auto st = check(git_object_lookup(out(commit), repo, &id, GIT_OBJECT_COMMIT)); !st) return st;
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = strategy;
  return check(git_checkout_tree(repo, commit.get(), &options));
}

GitStatus set_reference(git_repository* repo, const std::string& ref_name, const git_oid& id, const char* message) {
  // The 1 is libgit2's force flag: the branch already exists, and creating it would otherwise
  // fail.
  Reference moved;
  return check(git_reference_create(out(moved), repo, ref_name.c_str(), &id, 1, message));
}

}  // namespace

GitStatus fast_forward_branch(git_repository* repo, const std::string& ref_name, const git_oid& target,
                              const std::string& reflog_message) {
  Reference ref;
  if (auto st = check(git_reference_lookup(out(ref), repo, ref_name.c_str())); !st) return st;
  // Null for a symbolic reference, which names another reference instead of a commit.
  const git_oid* current = git_reference_target(ref.get());
  if (current == nullptr) return fail(GitError::generic("Cannot determine current branch tip"));
  const git_oid original = *current;

  // Comes before the reference moves because checkout takes HEAD's tree as its baseline; with HEAD
  // already at the target, the old files would look like local changes.
  GitStatus step = checkout_commit(repo, target, GIT_CHECKOUT_SAFE);
  if (step) step = set_reference(repo, ref_name, target, reflog_message.c_str());
  if (step) step = check(git_repository_set_head(repo, ref_name.c_str()));
  if (step) return ok_unit;

  // A failed restore step does not stop the next ones; the messages are gathered and joined, as in
  // "a; b".
  std::vector<std::string> restore_failures;
  if (auto st = set_reference(repo, ref_name, original, "fast-forward abort"); !st) {
    restore_failures.push_back(st.error().message);
  }
  if (auto st = check(git_repository_set_head(repo, ref_name.c_str())); !st) restore_failures.push_back(st.error().message);
  if (auto st = checkout_commit(repo, original, GIT_CHECKOUT_FORCE); !st) restore_failures.push_back(st.error().message);
  if (restore_failures.empty()) return step;
  std::string joined;
  for (const auto& failure : restore_failures) joined += (joined.empty() ? "" : "; ") + failure;
  return fail(GitError::generic("Fast-forward failed: " + step.error().message + ". Rollback was incomplete: " + joined));
}

}  // namespace tolv::git
