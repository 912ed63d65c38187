/*
 * Runs a branch rename, a commit signature check and the creation of an annotated tag through the
 * git command line; the rename and the tag turn a non-zero exit into an error.
 */
#include "git/core/git_cli_calls.h"

namespace tolv::git {

GitStatus cli_rename_branch(const std::filesystem::path& workdir, const std::string& old_name,
                            const std::string& new_name) {
  auto renamed = run_git(workdir, {"branch", "-m", "--", old_name, new_name});
  if (!renamed) return fail(renamed.error());
  return ok_unit;
}

GitResult<GitOutput> cli_verify_commit(const std::filesystem::path& workdir, const std::string& commit_id) {
  return git_command(workdir, {"verify-commit", "--verbose", commit_id});
}

GitResult<std::string> cli_create_annotated_tag(const std::filesystem::path& workdir, const std::string& name,
                                                const std::string& message, const std::string& target_id) {
  auto tagged = run_git(workdir, {"tag", "--annotate", "--file", "-", "--", name, target_id}, message);
  if (!tagged) return fail(tagged.error());
  // The full ref name keeps a branch also called v1 from being resolved in place of tag v1.
  return run_git(workdir, {"rev-parse", "--verify", "--end-of-options", "refs/tags/" + name});
}

}  // namespace tolv::git
