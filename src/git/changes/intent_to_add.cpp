/*
 * Recognises index entries that carry the intent-to-add flag, lists their paths, and can build an
 * in-memory index that leaves them out. The source index is only read.
 */
#include "git/changes/intent_to_add.h"

#include <algorithm>
#include <string_view>

namespace tolv::git {

bool is_intent_to_add(const git_index_entry& entry) {
  return (entry.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

bool is_intent_to_add(git_index* index, const char* path) {
  const git_index_entry* entry = path != nullptr ? git_index_get_bypath(index, path, 0) : nullptr;
  return entry != nullptr && is_intent_to_add(*entry);
}

GitResult<std::optional<Index>> without_intent_to_add(git_index* index) {
  const std::size_t count = git_index_entrycount(index);
  // Looks for a flagged entry before copying, so an index without one costs no copy; nullopt then
  // tells the caller that the original already serves.
  std::size_t first = 0;
  while (first < count && !is_intent_to_add(*git_index_get_byindex(index, first))) ++first;
  if (first == count) return std::optional<Index>{};
  Index copy;
  if (auto made = check(git_index_new(out(copy))); !made) return fail(made.error());
  for (std::size_t at = 0; at < count; ++at) {
    const git_index_entry* entry = git_index_get_byindex(index, at);
    if (is_intent_to_add(*entry)) continue;
    if (auto added = check(git_index_add(copy.get(), entry)); !added) return fail(added.error());
  }
  return std::optional<Index>(std::move(copy));
}

std::vector<std::string> intent_to_add_paths(git_index* index, const std::vector<std::string>& within) {
  auto in_scope = [&](std::string_view path) {
    return within.empty() || std::any_of(within.begin(), within.end(), [&](const std::string& scope) {
             // Scope "src" takes "src" and "src/a.c" but not "srcs/a.c". Equality is tested first,
             // so a path that reaches the prefix test and passes it is longer than the scope and
             // has a character at that index.
             return scope.empty() || path == scope || (path.starts_with(scope) && path[scope.size()] == '/');
           });
  };
  std::vector<std::string> paths;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t at = 0; at < count; ++at) {
    const git_index_entry* entry = git_index_get_byindex(index, at);
    if (is_intent_to_add(*entry) && GIT_INDEX_ENTRY_STAGE(entry) == 0 && in_scope(entry->path)) {
      paths.emplace_back(entry->path);
    }
  }
  return paths;
}

}  // namespace tolv::git
