#pragma once
// The index the working-tree diffs read, kept between answers in `GitState::working_index`:
// read again only when its file changed (libgit2 compares its time, size, file id and checksum),
// so a large index is not parsed afresh for every diff. Blocking.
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

// Gives `repo` the index kept in `slot` when it is `repo`'s own file (read again if the file
// changed), else one read now and left in `slot`. Without a slot, without an index file, or when
// it cannot be read, `repo` reads its own index as usual. The returned holder keeps the index
// alive while `repo` uses it.
std::shared_ptr<KeptIndex> use_kept_index(git_repository* repo, KeptIndexSlot* slot);

}  // namespace tolv::git
