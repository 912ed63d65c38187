#include "git/history/commit_graph_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "util/text_file.h"

namespace tolv::git {
namespace {

constexpr std::size_t kHashSize = 20;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kChunkEntrySize = 12;
constexpr std::size_t kFanoutSize = 256 * 4;
constexpr std::size_t kCommitDataSize = kHashSize + 16;
constexpr std::uint32_t kNoParent = 0x70000000;
constexpr std::uint32_t kHighBit = 0x80000000;

constexpr std::uint32_t chunk_id(const char (&name)[5]) {
  return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
         (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

std::uint32_t be32(const unsigned char* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

std::uint64_t be64(const unsigned char* at) { return (std::uint64_t(be32(at)) << 32) | be32(at + 4); }

bool checksum_matches(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const std::size_t body = bytes.size() - kHashSize;
  if (EVP_Digest(bytes.data(), body, digest, &length, EVP_sha1(), nullptr) != 1 || length != kHashSize) return false;
  return std::memcmp(digest, bytes.data() + body, kHashSize) == 0;
}

}  // namespace

std::optional<CommitGraphFile> CommitGraphFile::load(const std::filesystem::path& objects_dir) {
  auto bytes = read_file_bytes(objects_dir / "info" / "commit-graph");
  if (!bytes) return std::nullopt;
  return parse(std::move(*bytes));
}

std::optional<CommitGraphFile> CommitGraphFile::parse(std::string bytes) {
  CommitGraphFile file;
  file.bytes_ = std::move(bytes);
  const std::size_t size = file.bytes_.size();
  if (size < kHeaderSize + kChunkEntrySize + kHashSize) return std::nullopt;
  const unsigned char* header = file.data(0);
  // Signature, version 1, SHA-1, no base graphs (a layer of a chain is not a whole graph).
  if (std::memcmp(header, "CGPH", 4) != 0 || header[4] != 1 || header[5] != 1 || header[7] != 0) return std::nullopt;
  const std::size_t chunks = header[6];
  const std::size_t body_start = kHeaderSize + (chunks + 1) * kChunkEntrySize;
  const std::size_t body_end = size - kHashSize;
  if (body_start > body_end) return std::nullopt;

  std::size_t fanout_length = 0, ids_length = 0, commits_length = 0, edges_length = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    const unsigned char* entry = file.data(kHeaderSize + i * kChunkEntrySize);
    const std::uint32_t id = be32(entry);
    const std::uint64_t start = be64(entry + 4);
    const std::uint64_t end = be64(entry + 4 + kChunkEntrySize);
    if (id == 0 || start < body_start || end < start || end > body_end) return std::nullopt;
    const std::size_t length = end - start;
    if (id == chunk_id("OIDF")) {
      file.fanout_ = start;
      fanout_length = length;
    } else if (id == chunk_id("OIDL")) {
      file.ids_ = start;
      ids_length = length;
    } else if (id == chunk_id("CDAT")) {
      file.commits_ = start;
      commits_length = length;
    } else if (id == chunk_id("EDGE")) {
      file.extra_edges_ = start;
      edges_length = length;
    }
  }
  if (be32(file.data(kHeaderSize + chunks * kChunkEntrySize)) != 0) return std::nullopt;
  if (fanout_length != kFanoutSize || file.ids_ == 0 || file.commits_ == 0 || edges_length % 4 != 0) {
    return std::nullopt;
  }
  file.extra_edge_count_ = edges_length / 4;

  std::uint32_t previous = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    const std::uint32_t count = be32(file.data(file.fanout_ + b * 4));
    if (count < previous) return std::nullopt;
    previous = count;
  }
  file.count_ = previous;
  if (file.count_ >= kNoParent || ids_length != std::size_t(file.count_) * kHashSize ||
      commits_length != std::size_t(file.count_) * kCommitDataSize) {
    return std::nullopt;
  }
  if (!file.check_commits() || !checksum_matches(file.bytes_)) return std::nullopt;
  return file;
}

bool CommitGraphFile::check_commits() const {
  // Ids strictly ascending, each in its fanout bucket.
  for (std::uint32_t i = 0; i < count_; ++i) {
    const unsigned char* id = data(ids_ + std::size_t(i) * kHashSize);
    if (i > 0 && std::memcmp(id - kHashSize, id, kHashSize) >= 0) return false;
    const std::uint32_t below = id[0] == 0 ? 0 : be32(data(fanout_ + (id[0] - 1) * 4));
    if (i < below || i >= be32(data(fanout_ + id[0] * 4))) return false;
  }
  // Every parent position names a commit of the file; an extra edge list ends inside its chunk.
  for (std::uint32_t i = 0; i < count_; ++i) {
    const unsigned char* commit = data(commits_ + std::size_t(i) * kCommitDataSize + kHashSize);
    const std::uint32_t first = be32(commit);
    const std::uint32_t second = be32(commit + 4);
    if (first == kNoParent) {
      if (second != kNoParent) return false;
      continue;
    }
    if (first >= count_) return false;
    if (second == kNoParent) continue;
    if ((second & kHighBit) == 0) {
      if (second >= count_) return false;
      continue;
    }
    for (std::size_t at = second & ~kHighBit;; ++at) {
      if (at >= extra_edge_count_) return false;
      const std::uint32_t edge = be32(data(extra_edges_ + at * 4));
      if ((edge & ~kHighBit) >= count_) return false;
      if (edge & kHighBit) break;
    }
  }
  return true;
}

const unsigned char* CommitGraphFile::data(std::size_t offset) const {
  return reinterpret_cast<const unsigned char*>(bytes_.data()) + offset;
}

std::optional<std::uint32_t> CommitGraphFile::position_of(const git_oid& id) const {
  const std::uint32_t first = id.id[0] == 0 ? 0 : be32(data(fanout_ + (id.id[0] - 1) * 4));
  std::uint32_t low = first;
  std::uint32_t high = be32(data(fanout_ + id.id[0] * 4));
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const int order = std::memcmp(data(ids_ + std::size_t(middle) * kHashSize), id.id, kHashSize);
    if (order == 0) return middle;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::nullopt;
}

git_oid CommitGraphFile::id_at(std::uint32_t position) const {
  git_oid id;
  std::memcpy(id.id, data(ids_ + std::size_t(position) * kHashSize), kHashSize);
  return id;
}

std::int64_t CommitGraphFile::commit_time(std::uint32_t position) const {
  const unsigned char* commit = data(commits_ + std::size_t(position) * kCommitDataSize + kHashSize + 8);
  return static_cast<std::int64_t>((std::uint64_t(be32(commit) & 0x3) << 32) | be32(commit + 4));
}

void CommitGraphFile::append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const {
  const unsigned char* commit = data(commits_ + std::size_t(position) * kCommitDataSize + kHashSize);
  const std::uint32_t first = be32(commit);
  const std::uint32_t second = be32(commit + 4);
  if (first == kNoParent) return;
  out.push_back(first);
  if (second == kNoParent) return;
  if ((second & kHighBit) == 0) {
    out.push_back(second);
    return;
  }
  for (std::size_t at = second & ~kHighBit;; ++at) {
    const std::uint32_t edge = be32(data(extra_edges_ + at * 4));
    out.push_back(edge & ~kHighBit);
    if (edge & kHighBit) return;
  }
}

}  // namespace tolv::git
