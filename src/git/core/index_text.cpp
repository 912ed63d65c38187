/*
 * Finds the text a path has in the index, falling back to HEAD's tree and then to an empty string.
 * Either blob goes through blob_text, which refuses content that is not valid UTF-8.
 */
#include "git/core/index_text.h"
#include "git/core/repository_open.h"

#include "json/encode.h"

namespace tolv::git {
namespace {

GitResult<std::string> blob_text(git_repository* repo, const git_oid& id) {
  Blob blob;
  if (auto found = check(git_blob_lookup(out(blob), repo, &id)); !found) return fail(found.error());
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  // Built from the blob's size, so NUL bytes in the content do not cut the text short.
  std::string text(bytes, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  if (!is_valid_utf8(text)) return fail(GitError::generic(kNotUtf8ForLines));
  return text;
}

}  // namespace

GitStatus ensure_no_nul(std::string_view git_path) {
  if (git_path.find('\0') != std::string_view::npos) {
    return fail(GitError::generic("data contained a nul byte that could not be represented as a string"));
  }
  return ok_unit;
}

GitResult<std::string> read_index_text(git_repository* repo, std::string_view git_path) {
  // Must come before c_str() is used: "a\0b" would otherwise look up "a".
  if (auto clean = ensure_no_nul(git_path); !clean) return fail(clean.error());
  const std::string path(git_path);
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  // A conflicted path has only stages 1 to 3, so it misses here and gets HEAD's version.
  if (const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0)) {
    return blob_text(repo, entry->id);
  }

  auto tree = head_tree(repo);
  if (!tree) return fail(tree.error());
  if (!tree.value()) return std::string();
  TreeEntry entry;
  if (git_tree_entry_bypath(out(entry), (*tree)->get(), path.c_str()) < 0) return std::string();
  return blob_text(repo, *git_tree_entry_id(entry.get()));
}

}  // namespace tolv::git
