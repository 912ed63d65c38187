/*
 * Answers the text of a file as the index holds it, falling back to the commit at HEAD and then to
 * an empty string. Both sources end in blob_text, which refuses content that is not UTF-8.
 */
#include "git/index_text.h"

#include "json/encode.h"

namespace tolv::git {
namespace {

GitResult<std::string> blob_text(git_repository* repo, const git_oid& id) {
  Blob blob;
  if (auto found = check(git_blob_lookup(out(blob), repo, &id)); !found) return fail(found.error());
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  // Copied with its explicit size before the blob is released, so NUL bytes inside the content do
  // not cut it short.
  std::string text(bytes, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  if (!is_valid_utf8(text)) return fail(GitError::generic(kNotUtf8ForLines));
  return text;
}

}  // namespace

// libgit2 takes paths as C strings, which end at the first NUL: "a", NUL, "b" would silently look
// up "a".
GitStatus ensure_no_nul(std::string_view git_path) {
  if (git_path.find('\0') != std::string_view::npos) {
    return fail(GitError::generic("data contained a nul byte that could not be represented as a string"));
  }
  return ok_unit;
}

GitResult<std::string> read_index_text(git_repository* repo, std::string_view git_path) {
  if (auto clean = ensure_no_nul(git_path); !clean) return fail(clean.error());
  const std::string path(git_path);
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  // Stage 0 is the merged entry. A path in conflict has only higher stages, so it falls through to
  // HEAD, as does one removed from the index.
  if (const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0)) {
    return blob_text(repo, entry->id);
  }

  Reference head;
  if (int rc = git_repository_head(out(head), repo); rc < 0) {
    // Before the first commit there is no older text to compare with, so the answer is empty and
    // not an error.
    if (rc == GIT_EUNBORNBRANCH) return std::string();
    return fail(GitError::from_libgit2(rc));
  }
  Object commit;
  if (auto peeled = check(git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT)); !peeled) {
    return fail(peeled.error());
  }
  Tree tree;
  if (auto got = check(git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get()))); !got) {
    return fail(got.error());
  }
  TreeEntry entry;
  if (git_tree_entry_bypath(out(entry), tree.get(), path.c_str()) < 0) return std::string();
  return blob_text(repo, *git_tree_entry_id(entry.get()));
}

}  // namespace tolv::git
