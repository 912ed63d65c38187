/*
 * Runs a bisect through git's own subcommands and keeps no state between calls, so each operation
 * first asks git whether one is running. Starting refuses when a bisect exists; marking, skipping
 * and ending share one step function that refuses when none does. Failures come back as the
 * result's error, and a success carries what git printed.
 */
#include "git/bisect/bisect.h"

#include "git/core/git_command.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"

namespace tolv::git {

GitResult<bool> bisect_in_progress(const std::filesystem::path& repo_path) {
  auto log = git_command(repo_path, {"bisect", "log"});
  // An error here means git gave no answer; git running and exiting with failure is itself the
  // answer, false.
  if (!log) return fail(log.error());
  return log->success();
}

GitResult<std::string> begin_bisect(const std::filesystem::path& repo_path, const std::string& bad,
                                    const std::string& good) {
  if (bad.empty() || good.empty()) return fail(GitError::generic("Both bad and good revisions are required"));
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "start a bisect"); !st) return fail(st.error());

  // The explicit option overrides a configured `status.showUntrackedFiles`, so untracked files
  // block the start as well.
  auto status = run_git(repo_path, {"status", "--porcelain", "--untracked-files=all"});
  if (!status) return status;
  if (!status->empty()) return fail(GitError::generic("Commit or stash local changes before starting bisect"));
  auto running = bisect_in_progress(repo_path);
  if (!running) return fail(running.error());
  if (*running) return fail(GitError::generic("A bisect is already in progress"));

  // Both names are resolved first, so a misspelt revision ends here with no bisect begun.
  auto bad_id = git_rev_parse_verify(repo_path, bad);
  if (!bad_id) return bad_id;
  auto good_id = git_rev_parse_verify(repo_path, good);
  if (!good_id) return good_id;
  // Git reads the first revision as bad and those after it as good, so the order matters.
  return run_git(repo_path, {"bisect", "start", *bad_id, *good_id});
}

GitResult<std::string> run_bisect_step(const std::filesystem::path& repo_path, const std::vector<std::string>& words) {
  auto running = bisect_in_progress(repo_path);
  if (!running) return fail(running.error());
  if (!*running) return fail(GitError::generic("No bisect is in progress"));
  std::vector<std::string> args{"bisect"};
  args.insert(args.end(), words.begin(), words.end());
  return run_git(repo_path, args);
}

GitResult<std::string> mark_bisect_commit(const std::filesystem::path& repo_path, bool good) {
  return run_bisect_step(repo_path, {good ? "good" : "bad"});
}

GitResult<std::string> skip_bisect_commit(const std::filesystem::path& repo_path) {
  return run_bisect_step(repo_path, {"skip"});
}

GitResult<std::string> end_bisect(const std::filesystem::path& repo_path) {
  return run_bisect_step(repo_path, {"reset"});
}

}  // namespace tolv::git
