#pragma once
// A file system of its own for the tests about one, mounted in a temporary folder for the
// object's life:
// - ext4 made with 128-byte inodes, which keep no birth time (only the generation tells a file
//   from a later one at its inode), on a loop device;
// - ramfs, which keeps neither;
// - a FUSE file system (bindfs over a folder), which makes no unnamed files (O_TMPFILE is refused),
//   as vfat, exFAT and many FUSE file systems do.
// Mounting needs root, loop devices and /dev/fuse.
#include <filesystem>
#include <optional>

#include "support/temp_dir.h"

namespace tolv::testing {

enum class FileSystem { Here, Ext4WithoutBirthTimes, Ramfs, WithoutUnnamedFiles };

const char* name_of(FileSystem kind);

class MountedFileSystem {
 public:
  explicit MountedFileSystem(FileSystem kind);
  FileSystem kind() const { return kind_; }
  ~MountedFileSystem();
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;

  // Where to work; empty where the file system could not be mounted.
  const std::filesystem::path& path() const { return path_; }

 private:
  FileSystem kind_;
  TempDir place_;
  std::optional<std::filesystem::path> mounted_;
  std::filesystem::path path_;
};

// Whether rows can run on `mounted`. Where not, the test fails saying why, except for a FUSE file
// system on a machine without /dev/fuse, where a line says the rows were skipped.
bool usable(const MountedFileSystem& mounted);

}  // namespace tolv::testing
