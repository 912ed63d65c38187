#pragma once
// Commit texts as a walk read them from the object database, kept so that the pages of the walk
// parse them again without inflating them from the packs a second time. Filled on one thread,
// finished, then read-only and shared by the pages that read it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

class CommitTexts {
 public:
  // Texts beyond `byte_budget` in all are not kept.
  explicit CommitTexts(std::size_t byte_budget) : budget_(byte_budget) {}

  // Keeps the commit `object` read for `id`; false (and nothing kept) once the budget is spent.
  bool add(const git_oid& id, OdbObject& object);
  // Called once every text is in, before the first `find`.
  void finish();
  std::optional<std::string_view> find(const git_oid& id) const;
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return used_; }

 private:
  struct Entry {
    git_oid id;
    std::size_t object;
  };

  const std::size_t budget_;
  std::size_t used_ = 0;
  // The objects as libgit2 read them: kept whole, nothing copied.
  std::vector<OdbObject> objects_;
  std::vector<Entry> entries_;  // sorted by id once finished
};

// The texts a walk kept, until the program goes quiet.
using KeptCommitTexts = std::shared_ptr<const CommitTexts>;

// Lets `repo` read the commits of `texts` from them before its own object database; the texts
// live as long as the repository's object database does.
GitStatus read_commits_from_texts(git_repository* repo, KeptCommitTexts texts);

}  // namespace tolv::git
