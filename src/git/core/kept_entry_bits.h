#pragma once
// The skip-worktree and assume-unchanged bits of an index's entries, and the working-tree files of
// its skip-worktree entries, kept through a write as git keeps them. libgit2 rebuilds entries
// without the bits (reset, checkout, merge, stash) and writes or removes the files of skip-worktree
// entries as any other; git's rule, which this applies to the index the write left:
// - an entry the write left as it was (same id and mode) keeps both bits;
// - an entry it changed keeps its skip-worktree bit and loses assume-unchanged;
// - the file of an entry still skip-worktree is left as it was before the write (absent in a sparse
//   checkout, or the user's own edit), except where git writes it: an entry changed outside a sparse
//   checkout whose file was up to date;
// - in a sparse checkout (core.sparseCheckout) the patterns are applied again by git itself
//   (`git sparse-checkout reapply`), as git does at the end of a checkout, reset or merge, once
//   the index holds no conflicts and only when the write added paths: new entries outside the
//   patterns get the bit and lose their files. Where the patterns are a cone (`SparseCone`)
//   and every new entry already stands as they have it (in the cone with its file, outside it
//   skip-worktree with none), there is nothing for git to do and it is not run.
// Blocking.
#include <git2.h>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/sparse_cone.h"

namespace tolv::git {

// Whether an index file's bytes may hold an entry with either bit: false only for a readable
// index (versions 2 to 4) none of whose entries has one.
bool index_may_hold_entry_bits(std::string_view index_bytes);

// Whether `repo` is a sparse checkout (core.sparseCheckout).
bool is_sparse_checkout(git_repository* repo);

// Whether `path` is a skip-worktree entry of `index` (stage 0).
bool is_skip_worktree(git_index* index, const char* path);

// Whether a status entry is only libgit2's view of a skip-worktree entry's file (absent in a sparse
// checkout, or edited): git sees no change there.
bool is_skip_worktree_change(git_index* index, const git_status_entry& entry);

// Readies the files of skip-worktree entries whose content `target` changes for a checkout-like
// write: refuses, as git does outside a sparse checkout, where such a file holds the user's changes
// ("Entry '<path>' not uptodate. Cannot merge", with what to do); writes from the index the absent
// ones (libgit2's safe checkout refuses to change a missing file, where git changes the entry and
// leaves the file out), only within a write holding the index's lock, whose end takes them out
// again (`KeptEntryBits`). Those for which `written_apart` holds are left absent.
GitStatus prepare_skip_worktree_files(git_repository* repo, const git_tree* target,
                                      const std::function<bool(const std::string&)>& written_apart = {});

class KeptEntryBits {
 public:
  // What the index whose file holds `index_bytes`, of the working tree `workdir` (Git folder
  // `git_dir`), holds before a write: none when no entry has either bit and the checkout is not
  // sparse, or when the bytes are no index.
  static std::optional<KeptEntryBits> take(const std::filesystem::path& workdir, const std::filesystem::path& git_dir,
                                           std::string_view index_bytes, bool sparse);

  // After the write: gives the index at `index_file` back the bits (when `index_replaced`) and
  // puts the files of skip-worktree entries back. `reapply` runs git's own reapplication of the
  // sparse patterns on that index (the caller's `git` sees it as the repository's index).
  void restore(const std::filesystem::path& index_file, bool index_replaced,
               const std::function<void()>& reapply) const;

  // What stood at a skip-worktree entry's path before the write.
  struct FileState {
    enum class Kind { Absent, File, Link, Other } kind = Kind::Other;
    std::string bytes;  // a file's content or a link's target
    bool executable = false;
  };
  // One entry with a bit, as it was.
  struct Kept {
    std::string path;
    git_oid id{};
    std::uint32_t mode = 0;
    bool skip_worktree = false;
    bool assume_unchanged = false;
    FileState file;  // for a skip-worktree entry
  };

 private:
  KeptEntryBits() = default;
  std::filesystem::path workdir_;
  bool sparse_ = false;
  std::vector<Kept> entries_;              // in the index's order, by path
  std::vector<std::string> sparse_paths_;  // in a sparse checkout, every path the index held, in its order
  std::optional<SparseCone> cone_;         // the sparse patterns, where they are a cone
};

}  // namespace tolv::git
