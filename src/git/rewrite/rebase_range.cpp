/*
 * Works out which commits of the current branch a rebase would replay and describes each for
 * display, only reading the repository. `list_rebase_todo` resolves the base and the branch tip,
 * has `check_rebase_base` refuse an unsuitable base, then walks the range and turns each id into
 * an entry. The first failure ends the listing with its error, so a caller gets no partial list.
 */
#include "git/rewrite/rebase_range.h"

#include "git/core/object_id.h"
#include "git/core/object_text.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

GitResult<RebaseTodoEntry> todo_entry(git_repository* repo, const git_oid& id) {
  Commit commit;
  if (auto st = check(git_commit_lookup(out(commit), repo, &id)); !st) return fail(st.error());
  RebaseTodoEntry entry;
  entry.hash = oid_to_hex(id);
  entry.short_hash = entry.hash.substr(0, 7);
  const char* summary = git_commit_summary(commit.get());
  entry.message = summary != nullptr ? commit_text(commit.get(), summary) : "(no commit message)";
  return entry;
}

}  // namespace

GitResult<std::vector<git_oid>> list_rebase_range(git_repository* repo, const git_oid& tip, const git_oid& base) {
  Revwalk walk;
  if (auto st = check(git_revwalk_new(out(walk), repo)); !st) return fail(st.error());
  if (auto st = check(git_revwalk_push(walk.get(), &tip)); !st) return fail(st.error());
  // Hiding the base hides its ancestors too: for A-B-C-D with base B and tip D, the walk gives C
  // and D.
  if (auto st = check(git_revwalk_hide(walk.get(), &base)); !st) return fail(st.error());
  // Topological order alone gives children first; reversed, each parent comes before its children,
  // the order a replay needs.
  if (auto st = check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE)); !st) {
    return fail(st.error());
  }
  std::vector<git_oid> commits;
  git_oid id{};
  for (;;) {
    int rc = git_revwalk_next(&id, walk.get());
    // The end of the walk is itself a negative code, so it must be tested before `check` would
    // take it for an error.
    if (rc == GIT_ITEROVER) break;
    if (auto st = check(rc); !st) return fail(st.error());
    Commit commit;
    if (auto st = check(git_commit_lookup(out(commit), repo, &id)); !st) return fail(st.error());
    // Drops merges but keeps root commits, which have no parent. Commits a merge brought in are
    // still listed one by one.
    if (git_commit_parentcount(commit.get()) <= 1) commits.push_back(id);
  }
  return commits;
}

// libgit2 does not count a commit as its own descendant, so equal ids need the first test. A
// failed graph query is negative and gets the same refusal as an unrelated base.
GitStatus check_rebase_base(git_repository* repo, const git_oid& head, const git_oid& base, bool separate_onto) {
  if (separate_onto && git_oid_equal(&head, &base)) return ok_unit;
  if (git_graph_descendant_of(repo, &head, &base) != 1) return fail(GitError::generic(kBaseNotAncestor));
  return ok_unit;
}

Json to_json_value(const RebaseTodoEntry& entry) {
  return Json{{"hash", entry.hash}, {"short_hash", entry.short_hash}, {"message", entry.message}};
}

GitResult<std::vector<RebaseTodoEntry>> list_rebase_todo(const std::filesystem::path& repo_path,
                                                         const std::string& base_commit,
                                                         const std::optional<std::string>& onto_commit) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto base = lookup_commit(repo->get(), base_commit);
  if (!base) return fail(base.error());
  const git_oid base_id = *git_commit_id(base->get());
  // Looked up only so that a bad id fails here; the range does not depend on it.
  if (onto_commit) {
    if (auto onto = lookup_commit(repo->get(), *onto_commit); !onto) return fail(onto.error());
  }

  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return fail(st.error());
  if (!git_reference_is_branch(head.get())) return fail(GitError::generic("Cannot prepare a rebase on a detached HEAD"));
  Object head_commit;
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) {
    return fail(st.error());
  }
  const git_oid head_id = *git_object_id(head_commit.get());
  if (auto st = check_rebase_base(repo->get(), head_id, base_id, onto_commit.has_value()); !st) return fail(st.error());

  auto range = list_rebase_range(repo->get(), head_id, base_id);
  if (!range) return fail(range.error());
  std::vector<RebaseTodoEntry> entries;
  for (const auto& id : *range) {
    auto entry = todo_entry(repo->get(), id);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tolv::git
