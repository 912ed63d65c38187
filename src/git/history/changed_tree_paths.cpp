/*
 * Compares two trees level by level and gathers the differing paths, written from the root with
 * slashes, in one list shared by the whole recursion. At each level a pass over the new tree finds
 * added and changed entries, then a pass over the old one finds the removed. The list may hold
 * repeats until it is sorted and thinned at the end.
 */
#include "git/history/changed_tree_paths.h"

#include <algorithm>

namespace tolv::git {
namespace {

class PathCollector {
 public:
  explicit PathCollector(git_repository* repo) : repo_(repo) {}

  GitStatus add(const git_tree* from, const git_tree* to, const std::string& prefix) {
    const std::size_t to_count = to != nullptr ? git_tree_entrycount(to) : 0;
    for (std::size_t i = 0; i < to_count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(to, i);
      const char* name = git_tree_entry_name(entry);
      const git_tree_entry* before = from != nullptr ? git_tree_entry_byname(from, name) : nullptr;
      // Equal ids mean equal content, so a whole unchanged folder is passed over unread. The mode
      // is compared too, so a file that just became executable still counts.
      if (before != nullptr && git_tree_entry_filemode(before) == git_tree_entry_filemode(entry) &&
          git_oid_equal(git_tree_entry_id(before), git_tree_entry_id(entry))) {
        continue;
      }
      if (before != nullptr && git_tree_entry_type(before) == GIT_OBJECT_TREE &&
          git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
        Tree old_tree, new_tree;
        if (auto st = check(git_tree_lookup(out(old_tree), repo_, git_tree_entry_id(before))); !st) return st;
        if (auto st = check(git_tree_lookup(out(new_tree), repo_, git_tree_entry_id(entry))); !st) return st;
        if (auto st = add(old_tree.get(), new_tree.get(), prefix + name + "/"); !st) return st;
        continue;
      }
      // Both sides are added: an edited `a.txt` goes in twice and `take` drops one, while a file
      // `a` replaced by a folder holding `b` gives `a` and `a/b`.
      if (before != nullptr) {
        if (auto st = add_whole(before, prefix); !st) return st;
      }
      if (auto st = add_whole(entry, prefix); !st) return st;
    }
    const std::size_t from_count = from != nullptr ? git_tree_entrycount(from) : 0;
    for (std::size_t i = 0; i < from_count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(from, i);
      // Names on both sides were dealt with in the first pass.
      if (to != nullptr && git_tree_entry_byname(to, git_tree_entry_name(entry)) != nullptr) continue;
      if (auto st = add_whole(entry, prefix); !st) return st;
    }
    return ok_unit;
  }

  // Sorting comes first because `std::unique` drops neighbouring repeats alone. The list is moved
  // out, so this is the last call on a collector.
  std::vector<std::string> take() {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    return std::move(paths_);
  }

 private:
  // The entry's own path, or each file's below it: libgit2 matches a folder's path to the files
  // below it only in part.
  GitStatus add_whole(const git_tree_entry* entry, const std::string& prefix) {
    // A submodule entry is a commit, not a tree, so it is listed by its own path.
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
      paths_.push_back(prefix + git_tree_entry_name(entry));
      return ok_unit;
    }
    Tree tree;
    if (auto st = check(git_tree_lookup(out(tree), repo_, git_tree_entry_id(entry))); !st) return st;
    const std::string below = prefix + git_tree_entry_name(entry) + "/";
    for (std::size_t i = 0, count = git_tree_entrycount(tree.get()); i < count; ++i) {
      if (auto st = add_whole(git_tree_entry_byindex(tree.get(), i), below); !st) return st;
    }
    return ok_unit;
  }

  git_repository* repo_;
  std::vector<std::string> paths_;
};

}  // namespace

GitResult<std::vector<std::string>> changed_tree_paths(git_repository* repo, const git_tree* from, const git_tree* to) {
  PathCollector collector(repo);
  if (auto st = collector.add(from, to, ""); !st) return fail(st.error());
  return collector.take();
}

}  // namespace tolv::git
