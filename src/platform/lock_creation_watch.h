#pragma once
// The lock files this process creates in watched folders, each told to the watch before it exists
// under its name. Git's and libgit2's way of taking a lock is `open(<name>.lock, O_CREAT | O_EXCL)`
// (libgit2 1.5 reaches libc's `open` for it); this process's `open` makes such a file unnamed
// first (O_TMPFILE, in the lock's folder), tells every watch whose folders hold it, then gives it
// its name with `linkat`, which fails as O_EXCL does where the name exists. So there is no moment
// at which a lock of this process is there and unknown to the watch: a kill before the link leaves
// nothing, a kill after it leaves a lock the watch was told of. Where the file system makes no
// unnamed files (vfat, exFAT, many FUSE file systems: any refusal of O_TMPFILE), the lock is made
// under a temporary name of this process in the innermost watched folder holding it, the name a
// whole-file replacement's temporary has (`leftover_temporaries.h`), told, then renamed to its
// name without replacing one (a second name where the file system has no such rename); a kill
// before the rename leaves only that temporary, which the sweep of a killed writer's
// temporaries removes. Where no second name can be made either, the creation fails as the rename
// did. Every other `open` goes straight to the system. Whichever way, a file opened with O_CREAT in
// a Git folder registered for git's modes is then given its mode (`creation_modes.h`). Blocking.
//
// Whether the process's locks reach this `open` at all depends on how the code taking them was
// built (libgit2 1.5 calls `open`; a build calling `open64` or a checked alias would pass by):
// whoever relies on the watch checks it once at start-up and, where they do not, stops every
// watch (`stop_lock_creation_watches`), so that no lock is recorded rather than some.
//
// The live watches are one registry of this file's own, locked by its mutex for its whole use:
// a watch joins it when made and leaves it when destroyed, and a lock's creation picks its watches
// and tells them while holding it. So witnesses run one at a time, never after their watch's
// destructor has returned, and must not create a lock themselves; nothing of the registry is
// copied out, and a watch's folders never change. Only the count of watches is read without the
// lock, to let every open pass untouched while there is none.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace tolv::platform {

class LockCreationWatch {
 public:
  // Told of each lock created under `folders` (canonical): its path as the system names it
  // (canonical folder, file name) and a descriptor of the file, not yet under that name.
  using Witness = std::function<void(const std::filesystem::path& lock, int file)>;
  // How a lock is made before it is named: unnamed where the file system allows, or always under
  // a temporary name (as on a file system that makes no unnamed files; a creation any of its
  // watches asks this of is made so).
  enum class Naming { Unnamed, NamedTemporary };

  LockCreationWatch(std::vector<std::filesystem::path> folders, Witness witness, Naming naming = Naming::Unnamed);
  ~LockCreationWatch();
  LockCreationWatch(const LockCreationWatch&) = delete;
  LockCreationWatch& operator=(const LockCreationWatch&) = delete;

  struct Entry;

 private:
  std::unique_ptr<Entry> entry_;
};

// From now on every `open` goes straight to the system and no watch is told of anything: the
// locks the watches are for do not reach this `open`. For good.
void stop_lock_creation_watches();

// False once `stop_lock_creation_watches` was called.
bool lock_creation_watches_in_use();

}  // namespace tolv::platform
