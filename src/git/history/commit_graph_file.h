#pragma once
// The repository's commit-graph file (objects/info/commit-graph, SHA-1 version 1): each commit's
// parents and commit time without reading the commit. Loaded only when it is a regular file and
// the whole file checks out (header, chunk table reaching exactly to the trailing checksum, sorted
// ids, parent positions, checksum); otherwise absent, and the commits are read from the object
// database instead. Git replaces the file by a rename, never in place, so it is mapped.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
  std::optional<std::uint32_t> position_of(const git_oid& id) const;
  git_oid id_at(std::uint32_t position) const;
  // The committer time in seconds since the epoch.
  std::int64_t commit_time(std::uint32_t position) const;
  // Parent positions, first parent first, appended to `out`.
  void append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const;

 private:
  CommitGraphFile() = default;
  // Why the bytes are no whole graph; none when they are.
  std::optional<std::string> check_layout();
  bool check_commits() const;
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

// Marks the kept version as unusable (it names a commit the objects do not hold).
void refuse_kept_commit_graph(const std::filesystem::path& objects_dir, KeptCommitGraphSlot* kept);

}  // namespace tolv::git
