#pragma once
// Commit texts as a walk read them from the object database, kept so that the pages of the walk
// parse them again without inflating them from the packs a second time. Filled on one thread,
// then read-only and shared by the pages that read it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "platform/reserved_memory.h"

namespace tolv::git {

class CommitTexts {
 public:
  // Texts beyond `byte_budget` in all are not kept.
  explicit CommitTexts(std::size_t byte_budget);

  // Keeps a copy of the commit `text` read for `id`; false (and nothing kept) once the budget is
  // spent.
  bool add(const git_oid& id, std::string_view text);
  // Called once every text is in, before the first `find`.
  void finish();
  std::optional<std::string_view> find(const git_oid& id) const;
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return used_; }

 private:
  struct Entry {
    git_oid id;
    std::uint32_t length;
    std::size_t offset;
  };

  std::size_t slot_of(const git_oid& id) const;

  // The texts one after another: one block, filled in huge pages, rather than a heap block each.
  platform::ReservedMemory memory_;
  std::size_t used_ = 0;
  std::vector<Entry> entries_;
  // Open addressing over `entries_`, made by `finish`.
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// The texts a walk kept, until the program goes quiet.
using KeptCommitTexts = std::shared_ptr<const CommitTexts>;

// Lets `repo` read the commits of `texts` from them before its own object database; the texts
// live as long as the repository's object database does.
GitStatus read_commits_from_texts(git_repository* repo, KeptCommitTexts texts);

// The texts of the commits among `ids` that `kept` (when given) lacks, read from `repo`'s objects
// in one pass on the calling thread, as far as `byte_budget` goes; none when there are none to
// read. An id that is missing or names no commit is left out: a lookup of it fails as before.
// Threads reading the packs side by side mostly wait on each other (libgit2 shares each pack and
// its locks between all handles), threads parsing texts do not: a page reads the texts first.
KeptCommitTexts read_missing_commit_texts(git_repository* repo, std::span<const git_oid> ids,
                                          const CommitTexts* kept, std::size_t byte_budget);

}  // namespace tolv::git
