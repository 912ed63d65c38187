#pragma once
// The index status and the working-tree diffs read, kept between answers in `GitState::working_index`:
// read again only when its file changed (libgit2 compares its time, size, file id and checksum),
// so a large index is not parsed afresh for every diff. Blocking.
//
// One answer at a time: an answer takes the index out of the slot and puts it back when done, so
// no two answers ever read, re-read or hand to their repositories the same `git_index`. An answer
// that finds the slot empty (another one holds the index) reads its own, which it leaves in the
// slot at its end.
#include <memory>
#include <string>

#include "concurrency/locked.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct KeptIndex {
  std::string file;  // the index file's path
  Index index;
};

using KeptIndexSlot = Mutex<std::shared_ptr<KeptIndex>>;

// The kept index lent to one answer's repository: `repo` reads it (and only that answer's worker
// handles beside it) until the lease ends; then it is taken from `repo` and put back in the slot.
// `repo` must outlive the lease.
class KeptIndexLease {
 public:
  KeptIndexLease(git_repository* repo, KeptIndexSlot& slot, std::shared_ptr<KeptIndex> kept)
      : repo_(repo), slot_(slot), kept_(std::move(kept)) {}
  KeptIndexLease(const KeptIndexLease&) = delete;
  KeptIndexLease& operator=(const KeptIndexLease&) = delete;
  ~KeptIndexLease();

 private:
  git_repository* repo_;
  KeptIndexSlot& slot_;
  std::shared_ptr<KeptIndex> kept_;
};

// Gives `repo` the index kept in `slot` when it is `repo`'s own file (read again if the file
// changed), else one read now; either is this answer's alone until the lease ends. Without a slot,
// without an index file, or when it cannot be read, `repo` reads its own index as usual (null).
std::unique_ptr<KeptIndexLease> use_kept_index(git_repository* repo, KeptIndexSlot* slot);

// `use_kept_index` in two steps. The first takes the index out of the slot (read again if its file
// changed) or reads one, without touching `repo`'s state, so it may run while `repo` is at other
// work; none as `use_kept_index` gives none. The second lends it to `repo`; an index it cannot
// lend goes back to the slot.
std::shared_ptr<KeptIndex> take_kept_index(git_repository* repo, KeptIndexSlot& slot);
std::unique_ptr<KeptIndexLease> lend_kept_index(git_repository* repo, KeptIndexSlot& slot, std::shared_ptr<KeptIndex> kept);

}  // namespace tolv::git
