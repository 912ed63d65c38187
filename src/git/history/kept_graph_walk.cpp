/*
 * Reads the references and HEAD into a snapshot that two reads can be compared by, and gives the
 * pack folder's change time and the release of a kept walk's texts.
 */
#include "git/history/kept_graph_walk.h"

#include <algorithm>
#include <string_view>

#include "git/core/kept_packs.h"

namespace tolv::git {
namespace {

bool walked_ref(std::string_view name) {
  return name.starts_with("refs/heads/") || name.starts_with("refs/remotes/") || name.starts_with("refs/tags/");
}

// The "ref: " prefix keeps a symbolic target apart from an id: "ref: refs/heads/main" against
// plain hex digits.
std::string target_text(git_reference* ref) {
  if (const git_oid* id = git_reference_target(ref)) return oid_to_hex(*id);
  const char* symbolic = git_reference_symbolic_target(ref);
  return std::string("ref: ") + (symbolic != nullptr ? symbolic : "");
}

}  // namespace

GitResult<RefSnapshot> read_ref_snapshot(git_repository* repo) {
  RefSnapshot snapshot;
  ReferenceIterator iterator;
  if (const int rc = git_reference_iterator_new(out(iterator), repo); rc < 0) return fail(GitError::from_libgit2(rc));
  while (true) {
    git_reference* raw = nullptr;
    const int rc = git_reference_next(&raw, iterator.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;  // a reference that cannot be read is left out, as the branch lists leave it
    Reference ref(raw);
    const char* name = git_reference_name(ref.get());
    if (walked_ref(name)) snapshot.refs.emplace_back(name, target_text(ref.get()));
  }
  // Snapshots are compared element by element, so the order of iteration must not matter.
  std::sort(snapshot.refs.begin(), snapshot.refs.end());

  Reference head;
  if (const int rc = git_reference_lookup(out(head), repo, "HEAD"); rc < 0) return fail(GitError::from_libgit2(rc));
  snapshot.head = target_text(head.get());
  git_oid resolved;
  // On a branch the text becomes "ref: refs/heads/main" followed by a space and the id, so a new
  // commit changes it. On an unborn branch the lookup fails and the target stands alone.
  if (git_reference_name_to_id(&resolved, repo, "HEAD") == 0) snapshot.head += " " + oid_to_hex(resolved);
  return snapshot;
}

std::optional<std::filesystem::file_time_type> packs_changed_time(git_repository* repo) {
  return pack_folder_changed_time(pack_folder_of(repo));
}

void drop_kept_commit_texts(KeptGraphWalkSlot& slot) {
  // The slot is locked only while the pointer is copied. The copy keeps the walk alive while its
  // texts are locked and released.
  const std::shared_ptr<const KeptGraphWalk> walk = *slot.lock();
  if (walk) walk->texts->lock()->reset();
}

}  // namespace tolv::git
