/*
 * Opens libgit2 repositories and answers questions about their index and HEAD. open_repository
 * decides which index a handle works with, and load_index and index_has_conflicts then see that
 * same one. libgit2 failures come back as GitResult errors.
 */
#include "git/core/repository_open.h"

#include <git2/sys/repository.h>

#include "git/core/filter_drivers.h"
#include "git/core/index_write_lock.h"
#include "git/core/stale_stat_entries.h"

namespace tolv::git {

GitResult<Repository> open_repository(const std::filesystem::path& repo_path) {
  ensure_libgit2();
  Repository repo;
  if (auto opened = check(git_repository_open(out(repo), repo_path.c_str())); !opened) return fail(opened.error());
  register_filter_drivers_if_defined(repo.get());
  // A write holding the index's lock works on its copy of the index, whose racy entries it
  // checks once, as it ends.
  if (auto working = working_index_of_git_dir(git_repository_path(repo.get()))) {
    // The repository takes its own reference in git_repository_set_index, so this local handle may
    // go at the end of the block.
    Index index;
    if (auto opened = check(git_index_open(out(index), working->c_str())); !opened) return fail(opened.error());
    note_index_read_by_write(index.get());
    mark_racy_check_done(index.get());
    if (auto set = check(git_repository_set_index(repo.get(), index.get())); !set) return fail(set.error());
  }
  return repo;
}

GitResult<Repository> reopen_repository(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  return open_repository(workdir != nullptr ? workdir : git_repository_path(repo));
}

GitResult<Index> load_index(git_repository* repo) {
  Index index;
  // Gives another reference to the index the repository holds, so during a write it is the working
  // copy set by open_repository.
  if (auto loaded = check(git_repository_index(out(index), repo)); !loaded) return fail(loaded.error());
  return index;
}

GitResult<bool> index_has_conflicts(git_repository* repo) {
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  return git_index_has_conflicts(index->get()) != 0;
}

bool has_conflict_stages(git_index* index, const std::string& git_path) {
  // A conflict need not fill each stage: a file added on both sides has 2 and 3 but no 1, so one
  // hit is enough. Stage 0 is the ordinary, merged entry.
  for (int stage : {1, 2, 3}) {
    if (git_index_get_bypath(index, git_path.c_str(), stage) != nullptr) return true;
  }
  return false;
}

GitResult<std::optional<Tree>> head_tree(git_repository* repo) {
  Reference head;
  int resolved = git_repository_head(out(head), repo);
  // Tested before check, which would turn a new repository without commits into an error.
  if (resolved == GIT_EUNBORNBRANCH) return std::optional<Tree>();
  if (auto checked = check(resolved); !checked) return fail(checked.error());
  Object commit;
  if (auto peeled = check(git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT)); !peeled) {
    return fail(peeled.error());
  }
  Tree tree;
  // The cast holds because the peel asked for a commit object.
  if (auto read = check(git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get()))); !read) {
    return fail(read.error());
  }
  return std::optional<Tree>(std::move(tree));
}

}  // namespace tolv::git
