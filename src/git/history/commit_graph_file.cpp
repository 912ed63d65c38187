/*
 * Checks and reads the bytes of one commit-graph, held either as a file mapping or as a string.
 * Both loaders end in from_bytes, which runs check_layout once to store the chunk offsets and
 * commit counts that the lookups build on. read_commit checks the entries it touches as it goes,
 * so a graph can load and still fail at one commit. Reads of the bytes run inside guarded, which
 * notes a fault in the shared Source for intact to report later.
 */
#include "git/history/commit_graph_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file_mapping.h"
#include "platform/mapping_guard.h"
#include "util/regular_file.h"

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

// Byte order of two ids, as memcmp gives it, in three loads each.
bool id_below(const unsigned char* a, const unsigned char* b) {
  // Big-endian loads put the first byte in the highest bits, so comparing the integers compares
  // the bytes in order; the loads cover 8, 8 and 4 of the 20 bytes.
  if (const std::uint64_t x = be64(a), y = be64(b); x != y) return x < y;
  if (const std::uint64_t x = be64(a + 8), y = be64(b + 8); x != y) return x < y;
  return be32(a + 16) < be32(b + 16);
}

std::int64_t nanoseconds(const timespec& time) { return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return identity_of(info);
}

}  // namespace

FileIdentity identity_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The open file, its mapping and its identity when mapped. The file stays open so that a change in
// place can be told from a rename: the open file is the version that was read.
struct CommitGraphFile::Source {
  RegularFile file;
  platform::FileMapping mapping;
  FileIdentity identity;
  mutable std::atomic<bool> faulted = false;
};

// What `read` wrote counts only when this returns true, as a fault can end it partway. A string
// has no Source, so nothing is noted for it.
template <class Read>
bool CommitGraphFile::guarded(Read&& read) const {
  if (platform::read_guarded(bytes_, byte_count_, read)) return true;
  if (source_ != nullptr) source_->faulted = true;
  return false;
}

Result<CommitGraphFile, CommitGraphFile::LoadError> CommitGraphFile::load(const std::filesystem::path& path,
                                                                        GraphBase base) {
  auto file = RegularFile::open(path);
  if (!file) return fail(LoadError{file.error().error_number, file.error().text(path.string())});
  const auto identity = identity_of_fd(file->fd());
  if (!identity) return fail(LoadError{errno, path.string() + ": " + std::strerror(errno)});
  auto mapping = platform::FileMapping::map(*file);
  if (!mapping) return fail(LoadError{mapping.error().error_number, mapping.error().text(path.string())});
  auto source = std::make_shared<Source>(std::move(*file), std::move(*mapping), *identity);
  // The raw pointers are taken before `source` is moved into from_bytes. They stay valid because
  // the graph keeps the Source alive through owner_.
  const unsigned char* bytes = source->mapping.data();
  const std::size_t size = source->mapping.size();
  const Source* raw = source.get();
  auto graph = from_bytes(std::move(source), raw, bytes, size, base);
  // Error number 0 marks a file that was read but refused, so a caller testing for ENOENT does not
  // take it for a missing one.
  if (!graph) return fail(LoadError{0, std::move(graph.error())});
  // A walk reads commits from all over the file.
  raw->mapping.populate();
  return std::move(*graph);
}

std::optional<CommitGraphFile> CommitGraphFile::parse(std::string bytes, GraphBase base) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  auto graph = from_bytes(owner, nullptr, reinterpret_cast<const unsigned char*>(owner->data()), owner->size(), base);
  if (!graph) return std::nullopt;
  return std::move(*graph);
}

Result<CommitGraphFile> CommitGraphFile::from_bytes(std::shared_ptr<const void> owner, const Source* source,
                                                   const unsigned char* bytes, std::size_t size, GraphBase base) {
  CommitGraphFile file;
  file.owner_ = std::move(owner);
  file.source_ = source;
  file.bytes_ = bytes;
  file.byte_count_ = size;
  std::optional<std::string> why;
  if (!file.guarded([&] { why = file.check_layout(base); })) return fail(std::string("cut short while read"));
  if (why) return fail(std::move(*why));
  return file;
}

std::optional<std::string> CommitGraphFile::check_layout(GraphBase base) {
  const std::size_t size = byte_count_;
  if (size < kHeaderSize + kChunkEntrySize + kHashSize) return "too short";
  const unsigned char* header = data(0);
  // Signature, version 1, SHA-1, and as many base graphs as lie below it.
  if (std::memcmp(header, "CGPH", 4) != 0) return "no commit-graph signature";
  if (header[4] != 1 || header[5] != 1) return "an unsupported version or hash";
  if (header[7] != base.ids.size()) return "another number of base graphs than its place gives";
  const std::size_t chunks = header[6];
  // The table has one entry more than there are chunks, for the terminator: three chunks give 8 +
  // 4 * 12 = 56. The subtraction below cannot wrap, since size is at least 40 here.
  const std::size_t body_start = kHeaderSize + (chunks + 1) * kChunkEntrySize;
  const std::size_t body_end = size - kHashSize;
  if (body_start > body_end) return "a chunk table longer than the file";

  std::size_t fanout_length = 0, ids_length = 0, commits_length = 0, edges_length = 0;
  std::size_t bases = 0, bases_length = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    const unsigned char* entry = data(kHeaderSize + i * kChunkEntrySize);
    const std::uint32_t id = be32(entry);
    const std::uint64_t start = be64(entry + 4);
    // An entry holds no length: a chunk ends where the next entry starts, and for the last chunk
    // that next entry is the terminator.
    const std::uint64_t end = be64(entry + 4 + kChunkEntrySize);
    if (id == 0 || start < body_start || end < start || end > body_end) return "a chunk outside the file";
    const std::size_t length = end - start;
    if (id == chunk_id("OIDF")) {
      fanout_ = start;
      fanout_length = length;
    } else if (id == chunk_id("OIDL")) {
      ids_ = start;
      ids_length = length;
    } else if (id == chunk_id("CDAT")) {
      commits_ = start;
      commits_length = length;
    } else if (id == chunk_id("EDGE")) {
      extra_edges_ = start;
      edges_length = length;
    } else if (id == chunk_id("BASE")) {
      bases = start;
      bases_length = length;
    }
  }
  const unsigned char* terminator = data(kHeaderSize + chunks * kChunkEntrySize);
  if (be32(terminator) != 0) return "an unterminated chunk table";
  // The chunks end where the checksum starts: the file is exactly as long as it declares.
  if (be64(terminator + 4) != body_end) return "a length other than the chunk table declares";
  // An offset of 0 means the chunk was not found, as no chunk may start before body_start. Extra
  // edges are optional: without them the length is 0.
  if (fanout_length != kFanoutSize || ids_ == 0 || commits_ == 0 || edges_length % 4 != 0) {
    return "missing or malformed chunks";
  }
  extra_edge_count_ = edges_length / 4;
  if (bases_length != base.ids.size() * kHashSize) return "a list of base graphs other than its place gives";
  for (std::size_t i = 0; i < base.ids.size(); ++i) {
    if (std::memcmp(data(bases + i * kHashSize), base.ids[i].id, kHashSize) != 0) {
      return "a list of base graphs other than its place gives";
    }
  }

  // Entry b counts the ids whose first byte is at most b, so the entries cannot fall and the last
  // one is the number of commits.
  std::uint32_t previous = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    const std::uint32_t count = be32(data(fanout_ + b * 4));
    if (count < previous) return "a fanout that decreases";
    previous = count;
  }
  count_ = previous;
  total_ = base.commits + count_;
  // Positions have to stay below kNoParent, or one could be mistaken for the no-parent mark;
  // total_ < count_ catches a sum that wrapped at 32 bits. Five commits need 100 bytes of ids and
  // 180 of commit data.
  if (count_ >= kNoParent || total_ >= kNoParent || total_ < count_ || ids_length != std::size_t(count_) * kHashSize ||
      commits_length != std::size_t(count_) * kCommitDataSize) {
    return "chunk lengths that do not match the commit count";
  }
  return std::nullopt;
}

// Needs a position below count_. With a fanout of 3 for byte 0x0f and 7 for 0x10, an id starting
// with 0x10 belongs at positions 3 to 6.
bool CommitGraphFile::id_in_place(std::uint32_t position) const {
  const unsigned char* id = data(ids_ + std::size_t(position) * kHashSize);
  const std::uint32_t below = id[0] == 0 ? 0 : be32(data(fanout_ + (id[0] - 1) * 4));
  if (position < below || position >= be32(data(fanout_ + id[0] * 4))) return false;
  // The order is strict, so a duplicate id fails too. The position tests come first because the
  // first id has no neighbour before it and the last none after it.
  if (position > 0 && !id_below(id - kHashSize, id)) return false;
  return position + 1 >= count_ || id_below(id, id + kHashSize);
}

// `position` counts within this file, while the parents count from the bottom of the chain. After
// false, `out` may hold a partial result and must not be used.
bool CommitGraphFile::read_commit(std::uint32_t position, CommitData& out) const {
  out.parents.clear();
  if (position >= count_) return false;
  bool whole = false;
  if (!guarded([&] {
        if (!id_in_place(position)) return;
        const unsigned char* commit = data(commits_ + std::size_t(position) * kCommitDataSize + kHashSize);
        // The time has 34 bits: the low two of the third word go above the fourth word. A third
        // word of 5 and a fourth of 10 give 4294967296 + 10 = 4294967306.
        out.time = static_cast<std::int64_t>((std::uint64_t(be32(commit + 8) & 0x3) << 32) | be32(commit + 12));
        whole = append_parents(position, out.parents);
      })) {
    return false;
  }
  return whole;
}

std::optional<std::uint32_t> CommitGraphFile::position_of(const git_oid& id) const {
  std::optional<std::uint32_t> found;
  // Binary search over the half-open bucket of the id's first byte. For positions 3 to 6 it looks
  // at 5 first and, if that id is smaller, goes on with 6 alone. A fault before a match reads as
  // not found.
  guarded([&] {
    std::uint32_t low = id.id[0] == 0 ? 0 : be32(data(fanout_ + (id.id[0] - 1) * 4));
    std::uint32_t high = be32(data(fanout_ + id.id[0] * 4));
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const int order = std::memcmp(data(ids_ + std::size_t(middle) * kHashSize), id.id, kHashSize);
      if (order == 0) {
        found = middle;
        return;
      }
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
  });
  return found;
}

git_oid CommitGraphFile::id_at(std::uint32_t position) const {
  git_oid id{};
  // The returned id does not tell of a fault; that shows only in intact.
  guarded([&] { std::memcpy(id.id, data(ids_ + std::size_t(position) * kHashSize), kHashSize); });
  return id;
}

git_oid CommitGraphFile::checksum() const {
  git_oid id{};
  guarded([&] { std::memcpy(id.id, data(byte_count_ - kHashSize), kHashSize); });
  return id;
}

bool CommitGraphFile::intact() const {
  return source_ == nullptr || (!source_->faulted && identity_of_fd(source_->file.fd()) == source_->identity);
}

std::optional<FileIdentity> CommitGraphFile::identity() const {
  if (source_ == nullptr) return std::nullopt;
  return source_->identity;
}

bool CommitGraphFile::append_parents(std::uint32_t position, std::vector<std::uint32_t>& out) const {
  const unsigned char* commit = data(commits_ + std::size_t(position) * kCommitDataSize + kHashSize);
  const std::uint32_t first = be32(commit);
  const std::uint32_t second = be32(commit + 4);
  // A commit without a first parent is a root; a second parent without a first is damage.
  if (first == kNoParent) return second == kNoParent;
  if (first >= total_) return false;
  out.push_back(first);
  if (second == kNoParent) return true;
  if ((second & kHighBit) == 0) {
    if (second >= total_) return false;
    out.push_back(second);
    return true;
  }
  // An extra edge list: the second parent on, the last one marked, all inside the chunk.
  for (std::size_t at = second & ~kHighBit; at < extra_edge_count_; ++at) {
    // With `second` at 0x80000002 reading starts at entry 2; entries 4 and 0x80000009 then add
    // parents 4 and 9 and end the list.
    const std::uint32_t edge = be32(data(extra_edges_ + at * 4));
    if ((edge & ~kHighBit) >= total_) return false;
    out.push_back(edge & ~kHighBit);
    if (edge & kHighBit) return true;
  }
  return false;
}

}  // namespace tolv::git
