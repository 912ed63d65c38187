/*
 * Turns hexadecimal text into an object id and that id into an owned commit; the first libgit2
 * failure on the way is returned to the caller.
 */
#include "git/core/object_id.h"

namespace tolv::git {

GitResult<git_oid> parse_oid(std::string_view hex) {
  git_oid id;
  if (auto parsed = check(git_oid_fromstrn(&id, hex.data(), hex.size())); !parsed) return fail(parsed.error());
  return id;
}

GitResult<Commit> lookup_commit(git_repository* repo, std::string_view hex) {
  auto id = parse_oid(hex);
  if (!id) return fail(id.error());
  Commit commit;
  if (auto found = check(git_commit_lookup(out(commit), repo, &*id)); !found) return fail(found.error());
  return commit;
}

}  // namespace tolv::git
