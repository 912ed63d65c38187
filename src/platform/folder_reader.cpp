/*
 * Lists one folder and reads the metadata of its entries through a single open directory stream.
 * The reader owns the stream and closes it on destruction; entry names are looked up against its
 * descriptor, so they refer to the same folder even after its path was renamed. Failed system
 * calls come back as empty optionals.
 */
#include "platform/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace tolv::platform {
namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISLNK(mode)) return EntryType::symlink;
  if (S_ISDIR(mode)) return EntryType::folder;
  return EntryType::other;
}

EntryType type_of_listing(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::file;
    case DT_LNK: return EntryType::symlink;
    case DT_DIR: return EntryType::folder;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

DIR* as_dir(void* dir) { return static_cast<DIR*>(dir); }

}  // namespace

void FolderReader::Closer::operator()(void* dir) const noexcept { ::closedir(as_dir(dir)); }

std::optional<FolderReader> FolderReader::open(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  return FolderReader(dir);
}

// Reads on from the stream's current position without rewinding, so call it once per reader.
std::optional<std::vector<FolderEntry>> FolderReader::entries() {
  std::vector<FolderEntry> listed;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(as_dir(dir_.get()))) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listed.push_back({std::string(name), type_of_listing(entry->d_type)});
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return listed;
}

std::optional<EntryStat> FolderReader::stat_entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(as_dir(dir_.get())), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  EntryStat result;
  result.type = type_of_mode(st.st_mode);
  // Group and other bits do not count: mode 0755 gives true, 0655 gives false.
  result.executable = (st.st_mode & S_IXUSR) != 0;
  result.size = static_cast<std::uint64_t>(st.st_size);
  result.mtime_seconds = st.st_mtim.tv_sec;
  result.mtime_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  result.ctime_seconds = st.st_ctim.tv_sec;
  result.ctime_nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  result.device = st.st_dev;
  result.inode = st.st_ino;
  result.uid = st.st_uid;
  result.gid = st.st_gid;
  return result;
}

std::optional<std::int64_t> modification_seconds(const std::string& path) {
  struct stat st {};
  // A dangling link fails here, as it is the target that gets read.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

}  // namespace tolv::platform
