#pragma once
// The marker of one of Tolv's writes in a repository's Git directory, named after the writing
// process (its id, start, PID namespace and boot) and made before the write takes any lock. Git's
// lock files say nothing of their writer, so the marker records Tolv's own: every
// `kWriteMarkerSample` while the write lasts it looks through this process's open files and
// appends each lock file of the repository it holds open for writing (libgit2 keeps a lock open
// from the moment it takes it until it renames it), with that file's identity (device, inode,
// birth time, or its change time and size where the file system keeps no birth time). A marker
// whose process has ended names the locks that killed write took; opening the repository again
// removes those that are still the very same files (`clear_locks_of_killed_writes`). A lock the
// write took and was killed holding before a look saw it stays, as any other lock does. Blocking.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/leftover_temporaries.h"

namespace tolv::git {

inline constexpr const char* kWriteMarkerPrefix = "tolv-writing-";
inline constexpr std::chrono::milliseconds kWriteMarkerSample{10};

// The marker's name for `writer`'s write with the tag `tag`:
// "tolv-writing-<pid>-<start>-<pid namespace>-<boot>-<tag>".
std::string write_marker_name(const platform::TemporaryWriter& writer, std::uint64_t tag);

class WriteMarker {
 public:
  // Writes the marker for the repository whose working tree is `worktree`; none when its Git
  // directory cannot be found or written (the write goes on, only unmarked).
  explicit WriteMarker(const std::filesystem::path& worktree);
  WriteMarker(WriteMarker&& other) noexcept = default;
  WriteMarker& operator=(WriteMarker&& other) noexcept;
  ~WriteMarker();

  const std::optional<std::filesystem::path>& file() const { return file_; }

  // Records at once the locks this process holds open now, as the next look would: for a lock
  // the write takes itself, called as soon as it is taken, so that no kill falls between.
  void record_now() const;

  struct Recorder;  // the marker file and what it records, shared with the recording thread

 private:
  void remove();

  std::optional<std::filesystem::path> file_;
  std::shared_ptr<Recorder> recorder_state_;
  std::jthread recorder_;  // records the write's locks until stopped
};

// The lock files of the repository at `worktree` (its Git directory or the common one) this process
// holds open for writing now: what its writes would leave there if it ended at once, as their
// markers record them.
std::vector<std::filesystem::path> lock_files_held_open(const std::filesystem::path& worktree);

// For each marker of an ended Tolv process in the Git directory of the repository at `worktree`:
// removes the lock files (of that Git directory or the common one) it recorded that are still the
// same files, then the marker. No other lock is ever touched, whoever made it and whether its
// maker still runs; the markers of processes not known to have ended stay. The locks removed.
std::vector<std::filesystem::path> clear_locks_of_killed_writes(const std::filesystem::path& worktree);

}  // namespace tolv::git
