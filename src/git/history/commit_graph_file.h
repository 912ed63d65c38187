#pragma once
// One commit-graph file (SHA-1, version 1): the repository's objects/info/commit-graph, or one
// layer of a split chain, whose parent positions go on from the layers below it. It gives each
// commit's parents and commit time without reading the commit. Loaded when its header, chunk
// table (reaching exactly to the trailing checksum), fanout and, for a layer, list of base graphs
// check out; the rest is read only where a walk needs it, each read checked there (ids in order
// around the commit and inside their fanout bucket, parent positions and extra edges inside the
// graph), so a damaged file is found out on the way and never read outside its bounds. As with
// git, the trailing checksum is not verified (`git commit-graph verify` does that).
//
// A file on disk is mapped: git replaces it by a rename, never in place. Another program may still
// cut it short or rewrite it under a walk; every read of the mapping is guarded against the fault
// that gives, and `intact` tells a walk whether the file it read stayed as it was.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "git/core/libgit2.h"
#include "util/result.h"

namespace tolv::git {

// What tells one version of a file from another: git writes a new file and renames it into
// place, so any new version has another inode, and a change in place another size or time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& info);

// The graphs below a layer of a chain: their ids (trailing checksums), lowest first, and how many
// commits they hold together. None for a whole file.
struct GraphBase {
  std::span<const git_oid> ids;
  std::uint32_t commits = 0;
};

class CommitGraphFile {
 public:
  // The file at `path`, opened (only a regular file), mapped and checked; the error says why it
  // is not taken (an error number of ENOENT when it does not exist).
  struct LoadError {
    int error_number = 0;
    std::string text;
  };
  static Result<CommitGraphFile, LoadError> load(const std::filesystem::path& path, GraphBase base = {});
  // The same checks on bytes already read.
  static std::optional<CommitGraphFile> parse(std::string bytes, GraphBase base = {});

  std::uint32_t size() const { return count_; }
  // Where the file holds `id`, found by its sorted ids; none when it is not found.
  std::optional<std::uint32_t> position_of(const git_oid& id) const;
  // The id at `position`, which must be below size().
  git_oid id_at(std::uint32_t position) const;
  // The trailing checksum, which names a layer of a chain.
  git_oid checksum() const;
  // The file as loaded: no read of it has faulted, and the file on disk is still that version
  // (not cut short or written over in place). A walk that read it checks this at its end.
  bool intact() const;
  // The identity of the file when loaded; none for bytes not read from a file.
  std::optional<FileIdentity> identity() const;

  struct CommitData {
    std::int64_t time = 0;  // committer time, seconds since the epoch
    std::vector<std::uint32_t> parents;  // positions, first parent first
  };
  // The commit at `position` (below size()), its parents as positions in the whole graph (the
  // base's commits first); false when the file is damaged there: its id out of order with its
  // neighbours or outside its fanout bucket, a parent position outside the graph, an extra edge
  // list running past its chunk; or when the read faulted.
  bool read_commit(std::uint32_t position, CommitData& out) const;

  struct Source;  // a mapped file

 private:
  CommitGraphFile() = default;
  static Result<CommitGraphFile> from_bytes(std::shared_ptr<const void> owner, const Source* source,
                                            const unsigned char* bytes, std::size_t size, GraphBase base);
  // Why the bytes are no whole graph on top of `base`; none when they are.
  std::optional<std::string> check_layout(GraphBase base);
  bool id_in_place(std::uint32_t position) const;
  bool append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const;
  const unsigned char* data(std::size_t offset) const { return bytes_ + offset; }
  // Runs `read` over the bytes; false when a read faulted (the file was cut short under it).
  template <class Read>
  bool guarded(Read&& read) const;

  std::shared_ptr<const void> owner_;  // keeps `bytes_` alive: a mapped file or a string
  const Source* source_ = nullptr;     // the mapped file, inside `owner_`; null for a string
  const unsigned char* bytes_ = nullptr;
  std::size_t byte_count_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t total_ = 0;  // commits in the base and this file
  std::size_t fanout_ = 0;
  std::size_t ids_ = 0;
  std::size_t commits_ = 0;
  std::size_t extra_edges_ = 0;
  std::size_t extra_edge_count_ = 0;
};

}  // namespace tolv::git
