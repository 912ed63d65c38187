/*
 * Creates and deletes tags. Both ways of creating one check the name and resolve the target first;
 * then libgit2 writes a lightweight tag, while the git command writes an annotated one. Deletion
 * goes to libgit2 with only a check for NUL bytes in the name.
 */
#include "git/history/tag_write.h"

#include "git/core/git_cli_calls.h"
#include "git/core/libgit2.h"
#include "git/core/object_id.h"
#include "git/core/repository_open.h"
#include "util/os_path.h"

namespace tolv::git {
namespace {

std::string tag_ref(const std::string& name) { return "refs/tags/" + name; }

GitStatus check_tag_name(const std::string& name) {
  int valid = 0;
  // The NUL test comes first because c_str() ends at the first NUL for libgit2: "v1", a NUL and
  // "x" would be judged as "v1". A failed check and an invalid name give the same error, so
  // libgit2's own message is cleared.
  if (holds_nul(name) || git_reference_name_is_valid(&valid, tag_ref(name).c_str()) < 0 || valid == 0) {
    git_error_clear();
    return fail(GitError::generic("Invalid tag name"));
  }
  return ok_unit;
}

// "HEAD" as a tag name makes the revision HEAD ambiguous for git. Newer libgit2 and git refuse it,
// and so do we, with libgit2's text, whichever version is installed.
GitStatus refuse_head_name(const std::string& name) {
  if (name != "HEAD") return ok_unit;
  return fail(GitError{"'HEAD' is not a valid tag name", -1, GIT_ERROR_TAG});
}

// The object found is not peeled: a target naming an annotated tag gives the tag object, and the
// new tag then points at that tag.
GitResult<Object> resolve_target(git_repository* repo, const std::string& target) {
  if (holds_nul(target)) return fail(GitError::generic(kNulInPathMessage));
  Object object;
  if (auto found = check(git_revparse_single(out(object), repo, target.c_str())); !found) return fail(found.error());
  return object;
}

bool tag_exists(git_repository* repo, const std::string& name) {
  Reference existing;
  const bool found = git_reference_lookup(out(existing), repo, tag_ref(name).c_str()) == 0;
  // A missing tag is an expected answer here, so the message the failed lookup left is dropped.
  // Any lookup failure counts as absent.
  git_error_clear();
  return found;
}

}  // namespace

GitResult<std::string> write_lightweight_tag(const std::filesystem::path& repo_path, const std::string& name,
                                             const std::string& target) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto valid = check_tag_name(name); !valid) return fail(valid.error());
  if (auto allowed = refuse_head_name(name); !allowed) return fail(allowed.error());
  auto object = resolve_target(repo->get(), target);
  if (!object) return fail(object.error());
  git_oid created;
  // The final 0 means no force: libgit2 refuses a name that is already taken, so no separate test
  // is needed here.
  if (auto made = check(git_tag_create_lightweight(&created, repo->get(), name.c_str(), object->get(), 0)); !made) {
    return fail(made.error());
  }
  return oid_to_hex(created);
}

GitResult<std::string> write_annotated_tag(const std::filesystem::path& repo_path, const std::string& name,
                                           const std::string& target, const std::string& message) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto valid = check_tag_name(name); !valid) return fail(valid.error());
  if (auto allowed = refuse_head_name(name); !allowed) return fail(allowed.error());
  if (tag_exists(repo->get(), name)) return fail(GitError::generic("Tag '" + name + "' already exists"));
  // Git is given the resolved id, so it does not interpret the target text a second time. The
  // block releases the object before Git runs.
  std::string target_id;
  {
    auto object = resolve_target(repo->get(), target);
    if (!object) return fail(object.error());
    target_id = oid_to_hex(*git_object_id(object->get()));
  }
  auto printed = cli_create_annotated_tag(repo_path, name, message, target_id);
  if (!printed) return fail(printed.error());
  // Git's printed text is accepted only if it parses as an id.
  auto id = parse_oid(*printed);
  if (!id) return fail(id.error());
  return oid_to_hex(*id);
}

GitStatus remove_tag(const std::filesystem::path& repo_path, const std::string& name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  // The rules for new names are not applied, so an existing tag named "HEAD" is not refused here.
  // A NUL is, as it would cut the name short and could select another tag.
  if (holds_nul(name)) return fail(GitError::generic(kNulInPathMessage));
  return check(git_tag_delete(repo->get(), name.c_str()));
}

}  // namespace tolv::git
