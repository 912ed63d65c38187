/*
 * Provides a folder on the requested kind of file system and undoes the mount on destruction.
 * `path_` stays empty when a mount is refused, and the constructor reports nothing itself; callers
 * ask `usable` before running rows, which turns an empty path into a test failure or a skip.
 */
#include "support/mounted_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolv::testing {

namespace fs = std::filesystem;

const char* name_of(FileSystem kind) {
  switch (kind) {
    case FileSystem::Here: return "the test folder's file system";
    case FileSystem::Ext4WithoutBirthTimes: return "ext4 without birth times";
    case FileSystem::Ramfs: return "ramfs";
    case FileSystem::WithoutUnnamedFiles: return "a FUSE file system without unnamed files";
  }
  return "";
}

MountedFileSystem::MountedFileSystem(FileSystem kind) : kind_(kind) {
  // Nothing is mounted here, so `mounted_` stays unset and the destructor has nothing to undo.
  if (kind == FileSystem::Here) {
    path_ = place_.path();
    return;
  }
  const fs::path folder = place_.path() / "mounted";
  fs::create_directories(folder);
  std::string made;
  switch (kind) {
    case FileSystem::Ramfs:
      if (::mount("none", folder.c_str(), "ramfs", 0, nullptr) != 0) return;
      break;
    case FileSystem::Ext4WithoutBirthTimes:
      // The `&&` chain stops at the first failing command, and its non-zero status ends the
      // constructor below with `path_` still empty.
      made = fmt::format(
          "truncate -s 16M '{0}' && mkfs.ext4 -q -F -I 128 '{0}' >/dev/null 2>&1 && mount -o loop '{0}' '{1}'",
          (place_.path() / "ext4.img").string(), folder.string());
      break;
    case FileSystem::WithoutUnnamedFiles:
      fs::create_directories(place_.path() / "under");
      made = fmt::format("bindfs '{0}' '{1}' >/dev/null 2>&1", (place_.path() / "under").string(), folder.string());
      break;
    case FileSystem::Here: break;
  }
  if (!made.empty() && std::system(made.c_str()) != 0) return;
  // Set before the probe below, so the destructor unmounts the folder even when the probe empties
  // `path_`.
  mounted_ = folder;
  path_ = folder;
  if (kind == FileSystem::WithoutUnnamedFiles) {
    // What the rows are about: the file system refuses an unnamed file.
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
      ::close(unnamed);
      path_.clear();
    }
  }
}

// Runs before `place_` is destroyed, so the temporary folder holds no mount when its turn comes.
// `MNT_DETACH` takes the mount out of the tree at once, even with files still open.
MountedFileSystem::~MountedFileSystem() {
  if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
}

bool usable(const MountedFileSystem& mounted) {
  if (!mounted.path().empty()) return true;
  if (mounted.kind() == FileSystem::WithoutUnnamedFiles && !fs::exists("/dev/fuse")) {
    std::cout << "[ skipped ] " << name_of(mounted.kind()) << ": this machine has no /dev/fuse\n";
    return false;
  }
  ADD_FAILURE() << "could not mount " << name_of(mounted.kind())
                << " (root, loop devices, /dev/fuse and bindfs needed; for FUSE, O_TMPFILE refused)";
  return false;
}

}  // namespace tolv::testing
