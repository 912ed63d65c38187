/*
 * Moves the working tree to a commit's tree, and puts HEAD and the tree back when a larger move
 * fails part way. A caller takes the snapshot before it changes anything. On failure it runs
 * restore_head and then restore_worktree, which add to one shared list of failures, and
 * rollback_outcome turns that list into the error to return. Checkouts that write go through
 * checkout_tree_with, which writes the index itself as its last step; only a rollback with a known
 * baseline calls libgit2 directly.
 */
#include "git/history/head_snapshot.h"

#include "git/core/index_write_lock.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/sparse_entries_apart.h"
#include "git/core/special_entry_checkout.h"
#include "util/utf8_check.h"

namespace tolv::git {
GitStatus checkout_tree_with(git_repository* repo, const git_commit* commit, unsigned strategy) {
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // A checkout that writes files leaves the index to the write's own writer, which knows the
  // entries whose files it has just written.
  const bool writes = strategy != GIT_CHECKOUT_NONE;
  options.checkout_strategy = strategy | (writes ? GIT_CHECKOUT_DONT_WRITE_INDEX : 0);
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), commit)); !st) return st;
  // Two layers: the result carries a failed search, the optional inside is empty when no entries
  // are set apart. Starting from an empty success lets GIT_CHECKOUT_NONE pass the error test below
  // without a search.
  GitResult<std::optional<SparseEntriesApart>> apart = std::optional<SparseEntriesApart>();
  if (writes) apart = SparseEntriesApart::find(repo, tree.get());
  if (!apart) return fail(apart.error());
  const auto written_apart = [&](const std::string& path) { return *apart && (*apart)->holds(path); };
  if (auto st = prepare_skip_worktree_files(repo, tree.get(), written_apart); !st) return st;
  if (*apart) options.baseline_index = (*apart)->baseline();
  // Built after the strategy and baseline are set and before the checkout, because it is handed
  // the same options that call uses.
  SpecialEntryGuard special_entries(repo, options);
  if (auto done = check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options)); !done) {
    return done;
  }
  if (!writes) return ok_unit;
  // Files written under the attributes being left are written again first, their entries in the
  // index the checkout left in memory given the new files' stat data, before the write writes it.
  if (auto again = special_entries.write_again_under_new_attributes(repo); !again) return again;
  // This is the repository's own in-memory index, the one the checkout has just changed, and not a
  // fresh read from disk.
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return opened;
  // Applied after the checkout and before the write, so that one write of the index carries both
  // sets of changes.
  if (*apart) {
    if (auto applied = (*apart)->apply(index.get()); !applied) return applied;
  }
  return write_index(index.get());
}

// A direct target is returned unpeeled, so a reference to an annotated tag gives the tag object's
// id. Only a symbolic reference, which has no direct target, is peeled to a commit.
std::optional<git_oid> head_commit_id(git_reference* reference) {
  if (const git_oid* target = git_reference_target(reference)) return *target;
  Object commit;
  if (git_reference_peel(out(commit), reference, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  return *git_object_id(commit.get());
}

std::optional<std::string> reference_full_name(const git_reference* reference) {
  const char* name = git_reference_name(reference);
  if (name == nullptr || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

GitResult<HeadSnapshot> take_head_snapshot(git_repository* repo) {
  Reference head;
  const int rc = git_repository_head(out(head), repo);
  // Both fields stay empty here, which makes restore_head and restore_worktree do nothing and
  // report no failure.
  if (rc == GIT_EUNBORNBRANCH) return HeadSnapshot{};
  if (auto st = check(rc); !st) return fail(st.error());
  return HeadSnapshot{reference_full_name(head.get()), head_commit_id(head.get())};
}

GitStatus checkout_commit_tree(git_repository* repo, const git_commit* commit, bool& wrote) {
  // libgit2's safe checkout finds every conflict before it writes anything.
  wrote = false;
  GitStatus safe = checkout_tree_with(repo, commit, GIT_CHECKOUT_SAFE);
  // Errs towards a rollback: GIT_ECONFLICT gives false, while any other failure gives true, even
  // one met before the checkout itself began.
  wrote = safe || may_have_written(safe.error());
  return safe;
}

bool may_have_written(const GitError& checkout_error) { return checkout_error.code != GIT_ECONFLICT; }

void restore_head(git_repository* repo, const HeadSnapshot& snapshot, std::vector<std::string>& failures) {
  GitStatus restored = ok_unit;
  if (snapshot.name) {
    restored = check(git_repository_set_head(repo, snapshot.name->c_str()));
  } else if (snapshot.commit) {
    // Reached when the snapshot has a commit but no name, as for a branch whose name is not UTF-8.
    // HEAD then points straight at the commit.
    restored = check(git_repository_set_head_detached(repo, &*snapshot.commit));
  }
  if (!restored) failures.push_back("restoring HEAD: " + restored.error().text());
}

namespace {

// The safe checkout of `original` measured against the tree that was checked out: libgit2 then
// takes back exactly the files it changed and leaves the user's own changes alone.
GitStatus checkout_back(git_repository* repo, const git_commit* original, const git_commit* checked_out) {
  if (checked_out == nullptr) return checkout_tree_with(repo, original, GIT_CHECKOUT_SAFE);
  Tree baseline;
  if (auto st = check(git_commit_tree(out(baseline), checked_out)); !st) return st;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  // A file that is A in the original and B in the checked-out commit matches this baseline while
  // it holds B, and goes back to A. One that is A in both commits but C on disk is left at C.
  options.baseline = baseline.get();
  SpecialEntryGuard special_entries(repo, options);
  if (auto st = check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(original), &options)); !st) return st;
  return special_entries.write_again_under_new_attributes(repo);
}

}  // namespace

void restore_worktree(git_repository* repo, const HeadSnapshot& snapshot, const git_commit* checked_out,
                      std::vector<std::string>& failures) {
  if (!snapshot.commit) return;
  Commit original;
  // Without the original commit there is no tree to go back to, so this adds its one failure and
  // stops.
  if (auto found = check(git_commit_lookup(out(original), repo, &*snapshot.commit)); !found) {
    failures.push_back("loading the original commit for worktree rollback: " + found.error().text());
    return;
  }
  if (auto restored = checkout_back(repo, original.get(), checked_out); !restored) {
    failures.push_back("restoring the original worktree: " + restored.error().text());
  }
}

GitError rollback_outcome(const std::string& what, const GitError& error, const std::vector<std::string>& failures) {
  // Returning the error unchanged keeps its code for the caller; the combined error below is a
  // generic one. Failures "a" and "b" are joined as "a; b".
  if (failures.empty()) return error;
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return GitError::generic(what + " failed: " + error.text() + ". Rollback was incomplete: " + joined);
}

}  // namespace tolv::git
