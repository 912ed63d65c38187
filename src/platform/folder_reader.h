#pragma once
// One folder's names and the lstat data of single entries, read relative to the open folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolv::platform {

enum class EntryType { file, symlink, folder, other, unknown };

struct FolderEntry {
  std::string name;
  EntryType type = EntryType::unknown;  // as the listing tells; `unknown` needs a `stat_entry`
};

// The stat fields Git keeps in its index, as the file system reports them (not following links).
struct EntryStat {
  EntryType type = EntryType::other;
  bool executable = false;  // the owner's execute bit
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;
  std::int64_t ctime_seconds = 0;
  std::uint32_t ctime_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

class FolderReader {
 public:
  // Nothing when the path is not a folder that can be opened.
  static std::optional<FolderReader> open(const std::string& path);

  // Every entry but "." and "..", in the file system's order. Nothing when reading fails.
  std::optional<std::vector<FolderEntry>> entries();

  // Nothing when the entry is gone or cannot be read.
  std::optional<EntryStat> stat_entry(const std::string& name) const;

 private:
  struct Closer {
    void operator()(void* dir) const noexcept;
  };
  explicit FolderReader(void* dir) : dir_(dir) {}
  std::unique_ptr<void, Closer> dir_;
};

// The modification time of a path (links followed), when it can be read.
std::optional<std::int64_t> modification_seconds(const std::string& path);

}  // namespace tolv::platform
