#pragma once
// The marker of one of Tolv's writes in a repository's Git directory, named after the writing
// process (its id, start, PID namespace and boot) and written before the write takes any lock.
// Git's lock files say nothing of their writer; a marker whose process has ended tells that the
// lock files made since it was written are that killed write's, which nothing will ever rename:
// opening the repository again clears them (`clear_locks_of_killed_writes`). Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/leftover_temporaries.h"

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
  WriteMarker(WriteMarker&& other) noexcept : file_(std::move(other.file_)) { other.file_.reset(); }
  WriteMarker& operator=(WriteMarker&& other) noexcept;
  ~WriteMarker();

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  std::optional<std::filesystem::path> file_;
};

// For each marker of an ended Tolv process in the Git directory of the repository at `worktree`:
// removes the lock files of that Git directory (and of the common one) made no earlier than the
// marker, unless a live process holds one open or a Git program is at work in the repository, and
// then the marker. A lock older than every such marker, or any lock while a Git program runs there,
// is never touched. The paths of the locks removed.
std::vector<std::filesystem::path> clear_locks_of_killed_writes(const std::filesystem::path& worktree);

}  // namespace tolv::git
