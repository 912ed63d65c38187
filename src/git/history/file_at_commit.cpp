/*
 * Finds the bytes a commit stores for a path, going from commit to root tree to tree entry to
 * blob. The first lookup that fails ends the search and its error is returned. read_file_at_commit
 * adds opening the repository and parsing the id in front, and the conversion to text behind.
 */
#include "git/history/file_at_commit.h"

#include "git/core/object_id.h"
#include "git/core/repository_open.h"
#include "util/lossy_utf8.h"

namespace tolv::git {

GitResult<Blob> blob_at_commit(git_repository* repo, const git_oid& commit_id, const std::string& git_path) {
  Commit commit;
  if (auto found = check(git_commit_lookup(out(commit), repo, &commit_id)); !found) return fail(found.error());
  Tree tree;
  if (auto got = check(git_commit_tree(out(tree), commit.get())); !got) return fail(got.error());
  TreeEntry entry;
  // Descends through subdirectories; the path is relative to the root tree and separated by
  // slashes.
  if (auto found = check(git_tree_entry_bypath(out(entry), tree.get(), git_path.c_str())); !found) {
    return fail(found.error());
  }
  Blob blob;
  // A path naming a directory fails here, since its id is not a blob's.
  if (auto found = check(git_blob_lookup(out(blob), repo, git_tree_entry_id(entry.get()))); !found) {
    return fail(found.error());
  }
  return blob;
}

// Borrowed from the blob, so the view must not outlive it.
std::string_view blob_bytes(const git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob))};
}

GitResult<std::string> read_file_at_commit(const std::filesystem::path& repo_path, const std::string& commit_hash,
                                           const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto id = parse_oid(commit_hash);
  if (!id) return fail(id.error());
  auto blob = blob_at_commit(repo->get(), *id, git_path);
  if (!blob) return fail(blob.error());
  return lossy_utf8(blob_bytes(blob->get()));
}

}  // namespace tolv::git
