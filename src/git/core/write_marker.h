#pragma once
// The marker of one of Tolv's writes in a repository's Git directory, named after the writing
// process (its id, start, PID namespace and boot) and made before the write takes any lock. Git's
// lock files say nothing of their writer, so the marker records Tolv's own: each lock file this
// process creates in the repository's Git directory or the common one while the write lasts
// (libgit2's, the index's, a branch's, the configuration's, the lock of the write's copy of the
// index) is recorded with its identity before it exists under its name
// (`platform/lock_creation_watch.h`): device and inode with what the file's creation alone
// decides, its birth time and its generation, so that the content the write then puts in it
// changes nothing. Where the file system keeps neither (ramfs, FAT, many FUSE file systems), the
// last change of the content and the size stand in, and a lock written after it was recorded is
// left for the user to remove, as git's refusal names it. A marker whose process has ended names
// the locks that killed write took; opening the repository again removes those that are still the
// very same files, and the temporaries of the locks it was making
// (`clear_locks_of_killed_writes`). The Git directory is found as git finds it (".git" a folder,
// a symbolic link to one, or a file naming one), and a record ends with a NUL, so any path a
// folder can have is recorded. Blocking.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/leftover_temporaries.h"
#include "platform/lock_creation_watch.h"

namespace tolv::git {

inline constexpr const char* kWriteMarkerPrefix = "tolv-writing-";

// The marker's name for `writer`'s write with the tag `tag`:
// "tolv-writing-<pid>-<start>-<pid namespace>-<boot>-<tag>".
std::string write_marker_name(const platform::TemporaryWriter& writer, std::uint64_t tag);

class WriteMarker {
 public:
  // Writes the marker for the repository whose working tree is `worktree`; none when its Git
  // directory cannot be found or written (the write goes on, only unmarked).
  explicit WriteMarker(const std::filesystem::path& worktree);
  WriteMarker(WriteMarker&& other) noexcept
      : file_(std::exchange(other.file_, std::nullopt)), watch_(std::move(other.watch_)) {}
  WriteMarker& operator=(WriteMarker&& other) noexcept;
  ~WriteMarker();

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  void remove();

  std::optional<std::filesystem::path> file_;
  std::unique_ptr<platform::LockCreationWatch> watch_;  // records the locks this process creates
};

// The lock files of the repository at `worktree` (its Git directory or the common one) that this
// process's writes hold now, as their markers record them: what they would leave there if it ended
// at once, and what the next open then clears.
std::vector<std::filesystem::path> lock_files_held_open(const std::filesystem::path& worktree);

// For each marker of an ended Tolv process in the Git directory of the repository at `worktree`:
// removes the lock files (of that Git directory or the common one) it recorded that are still the
// same files, then the marker. No other lock is ever touched, whoever made it and whether its
// maker still runs; the markers of processes not known to have ended stay. The locks removed.
std::vector<std::filesystem::path> clear_locks_of_killed_writes(const std::filesystem::path& worktree);

}  // namespace tolv::git
