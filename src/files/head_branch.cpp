/*
 * Opens the repository and turns its HEAD into display text, trying the unborn case first, then
 * the detached one, then a plain branch. The git:: wrappers own the libgit2 handles, so early
 * returns need no cleanup.
 */
#include "files/head_branch.h"

#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/encode.h"

namespace tolv {
namespace {

constexpr std::string_view kLocalBranchPrefix = "refs/heads/";

// HEAD names a branch without commits, so it cannot be resolved; its symbolic target is read
// instead, and "refs/heads/feature/x" gives "feature/x".
Result<std::string> unborn_branch_name(git_repository* repo) {
  git::Reference head;
  if (auto found = git::check(git_reference_lookup(git::out(head), repo, "HEAD")); !found) {
    return fail(found.error().text());
  }
  const char* target = git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC
                           ? git_reference_symbolic_target(head.get())
                           : nullptr;
  if (target == nullptr || !is_valid_utf8(target)) return fail("Unborn HEAD is not symbolic");
  std::string_view name = target;
  if (name.substr(0, kLocalBranchPrefix.size()) != kLocalBranchPrefix) {
    return fail("Unborn HEAD does not target a local branch");
  }
  // Copied because `name` points into memory owned by `head`.
  return std::string(name.substr(kLocalBranchPrefix.size()));
}

}  // namespace

Result<std::string> read_head_branch_blocking(const std::filesystem::path& repo_path) {
  git::ensure_libgit2();
  git::Repository repo;
  if (auto opened = git::check(git_repository_open(git::out(repo), repo_path.c_str())); !opened) {
    return fail(opened.error().text());
  }
  git::Reference head;
  int rc = git_repository_head(git::out(head), repo.get());
  // Must come before the general check, which would report this code as an error.
  if (rc == GIT_EUNBORNBRANCH) return unborn_branch_name(repo.get());
  if (auto resolved = git::check(rc); !resolved) return fail(resolved.error().text());

  const char* short_name = git_reference_shorthand(head.get());
  bool detached = git_repository_head_detached(repo.get()) == 1;
  // libgit2 shortens a detached HEAD to "HEAD", so the name also catches it if the detached query
  // itself fails.
  if (detached || std::string_view(short_name) == "HEAD") {
    git::Object commit;
    if (auto peeled = git::check(git_reference_peel(git::out(commit), head.get(), GIT_OBJECT_COMMIT)); !peeled) {
      return fail(peeled.error().text());
    }
    return "detached @ " + git::oid_to_hex(*git_object_id(commit.get())).substr(0, 7);
  }
  if (!is_valid_utf8(short_name)) return fail("Invalid branch name");
  return std::string(short_name);
}

}  // namespace tolv
