#pragma once
// The repository's commit-graph file (objects/info/commit-graph, SHA-1 version 1): each commit's
// parents and commit time without reading the commit. Loaded only when the whole file checks out
// (header, chunk table, sorted ids, parent positions, trailing checksum); otherwise absent, and the
// commits are read from the object database instead.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

class CommitGraphFile {
 public:
  // The file under `objects_dir`, or none when it is missing, damaged or of another format.
  static std::optional<CommitGraphFile> load(const std::filesystem::path& objects_dir);
  // The same checks on bytes already read.
  static std::optional<CommitGraphFile> parse(std::string bytes);

  std::uint32_t size() const { return count_; }
  std::optional<std::uint32_t> position_of(const git_oid& id) const;
  git_oid id_at(std::uint32_t position) const;
  // The committer time in seconds since the epoch.
  std::int64_t commit_time(std::uint32_t position) const;
  // Parent positions, first parent first, appended to `out`.
  void append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const;

 private:
  CommitGraphFile() = default;
  bool check_commits() const;
  const unsigned char* data(std::size_t offset) const;

  std::string bytes_;
  std::uint32_t count_ = 0;
  std::size_t fanout_ = 0;
  std::size_t ids_ = 0;
  std::size_t commits_ = 0;
  std::size_t extra_edges_ = 0;
  std::size_t extra_edge_count_ = 0;
};

}  // namespace tolv::git
