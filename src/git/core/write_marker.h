#pragma once
// The marker of one of Tolv's writes in a repository's Git directory, named after the writing
// process (its id, start, PID namespace and boot), written before the write takes any lock with
// the moment it began, and touched every `kWriteMarkerBeat` while the write lasts. Git's lock
// files say nothing of their writer; a marker whose process has ended tells that the lock files
// last written between its beginning and its last touch (the process's end, within a beat) are
// that killed write's, which nothing will ever rename: opening the repository again clears them
// (`clear_locks_of_killed_writes`). Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "platform/leftover_temporaries.h"

namespace tolv::git {

inline constexpr const char* kWriteMarkerPrefix = "tolv-writing-";
inline constexpr std::chrono::milliseconds kWriteMarkerBeat{100};
// How long after a marker's last touch its process may still have written a lock: a beat, and the
// delay of a busy machine's scheduler.
inline constexpr std::chrono::milliseconds kWriteMarkerSlack{400};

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

 private:
  void remove();

  std::optional<std::filesystem::path> file_;
  std::jthread beat_;  // touches the file until stopped
};

// For each marker of an ended Tolv process in the Git directory of the repository at `worktree`:
// removes the lock files of that Git directory (and of the common one) last written while that
// write ran (from its beginning to its last touch and kWriteMarkerSlack), unless a live process
// holds one open, a Git program is at work in the repository or a live Tolv write is under way
// there, and then the marker. Any other lock is never touched. The paths of the locks removed.
std::vector<std::filesystem::path> clear_locks_of_killed_writes(const std::filesystem::path& worktree);

}  // namespace tolv::git
