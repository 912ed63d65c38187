#pragma once
// The repository's commit-graph file (objects/info/commit-graph, SHA-1 version 1): each commit's
// parents and commit time without reading the commit. Loaded when it is a regular file whose header,
// chunk table (reaching exactly to the trailing checksum) and fanout check out; the rest is read
// only where a walk needs it, each read checked there (ids in order around the commit, parent
// positions and extra edges inside the file), so a damaged file is found out on the way and never
// read outside its bounds. As with git, the trailing checksum is not verified (`git commit-graph
// verify` does that). Git replaces the file by a rename, never in place, so it is mapped.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/locked.h"
#include "git/core/libgit2.h"
#include "util/result.h"

namespace tolv::git {

class CommitGraphFile {
 public:
  // The file under `objects_dir`, or none when it is missing, not a regular file, damaged or of
  // another format (the reason is logged).
  static std::shared_ptr<const CommitGraphFile> load(const std::filesystem::path& objects_dir);
  // The same checks on bytes already read.
  static std::optional<CommitGraphFile> parse(std::string bytes);
  // The same on `size` bytes at `bytes`, which `owner` keeps alive; the error says what is wrong.
  static Result<CommitGraphFile> from_bytes(std::shared_ptr<const void> owner, const unsigned char* bytes,
                                            std::size_t size);

  std::uint32_t size() const { return count_; }
  // Where the file holds `id`, found by its sorted ids; none when it is not found.
  std::optional<std::uint32_t> position_of(const git_oid& id) const;
  // The id at `position`, which must be below size().
  git_oid id_at(std::uint32_t position) const;

  struct CommitData {
    std::int64_t time = 0;  // committer time, seconds since the epoch
    std::vector<std::uint32_t> parents;  // positions, first parent first
  };
  // The commit at `position` (below size()); false when the file is damaged there: its id out of
  // order with its neighbours or outside its fanout bucket, a parent position outside the file,
  // an extra edge list running past its chunk.
  bool read_commit(std::uint32_t position, CommitData& out) const;

 private:
  CommitGraphFile() = default;
  // Why the bytes are no whole graph; none when they are.
  std::optional<std::string> check_layout();
  bool id_in_place(std::uint32_t position) const;
  bool append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const;
  const unsigned char* data(std::size_t offset) const { return bytes_ + offset; }

  std::shared_ptr<const void> owner_;  // keeps `bytes_` alive: a mapping or a string
  const unsigned char* bytes_ = nullptr;
  std::size_t byte_count_ = 0;
  std::uint32_t count_ = 0;
  std::size_t fanout_ = 0;
  std::size_t ids_ = 0;
  std::size_t commits_ = 0;
  std::size_t extra_edges_ = 0;
  std::size_t extra_edge_count_ = 0;
};

// What tells one version of the file from another: git writes a new file and renames it into
// place, so any new version has another inode, and a change in place another size or time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file as last loaded (null when it was refused), and which version of it that was.
struct KeptCommitGraph {
  std::filesystem::path path;
  FileIdentity identity;
  std::shared_ptr<const CommitGraphFile> file;
};

using KeptCommitGraphSlot = Mutex<std::shared_ptr<const KeptCommitGraph>>;

// The repository's file, loaded once per version of it: taken from `kept` while the file on disk
// is the one loaded there, else loaded and left in `kept`. Null when there is no usable file.
std::shared_ptr<const CommitGraphFile> current_commit_graph(const std::filesystem::path& objects_dir,
                                                            KeptCommitGraphSlot* kept);

// Marks the kept version as unusable; `why` ends the logged sentence ("names a commit the objects
// do not hold").
void refuse_kept_commit_graph(const std::filesystem::path& objects_dir, KeptCommitGraphSlot* kept,
                              std::string_view why);

}  // namespace tolv::git
