// Built alone (no unity unit, no precompiled header): it defines libc's `open`, which the system
// headers must declare as the plain function, never as a checked or 64-bit alias.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#include "platform/lock_creation_watch.h"

#include "platform/creation_modes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolv::platform {

namespace fs = std::filesystem;

struct LockCreationWatch::Entry {
  std::vector<fs::path> folders;
  Witness witness;
};

namespace {

// The watches of this process: its own opens, whichever thread makes them, are what they watch.
struct Watches {
  std::mutex mutex;
  std::vector<LockCreationWatch::Entry*> entries;
  std::atomic<int> count{0};
};

Watches& watches() {
  static Watches all;
  return all;
}

int system_openat(int dir, const char* path, int flags, mode_t mode) {
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end();
}

// The folder the descriptor `dir` names, as the system names it.
std::string folder_of(int dir) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

struct Closing {
  int fd;
  ~Closing() {
    if (fd >= 0) ::close(fd);
  }
};

// `open(path, flags, mode)` of a lock file (O_CREAT | O_EXCL, a name ending in ".lock"): the file
// made unnamed, told to the watches of its folder, then named. -1 with errno set as open sets it.
int create_watched_lock(const char* path, int flags, mode_t mode, bool& watched) {
  watched = false;
  const std::string_view text(path);
  const std::size_t slash = text.rfind('/');
  if (text.empty() || text.front() != '/' || slash == std::string_view::npos) return -1;
  const std::string name(text.substr(slash + 1));
  const std::string folder_path = slash == 0 ? "/" : std::string(text.substr(0, slash));
  Closing folder{system_openat(AT_FDCWD, folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0)};
  if (folder.fd < 0) return -1;
  const std::string canonical = folder_of(folder.fd);
  if (canonical.empty()) return -1;
  const fs::path lock = fs::path(canonical) / name;

  auto& all = watches();
  std::unique_lock held(all.mutex);
  std::vector<LockCreationWatch::Entry*> told;
  for (auto* entry : all.entries) {
    if (std::any_of(entry->folders.begin(), entry->folders.end(), [&](const fs::path& f) { return inside(lock, f); })) {
      told.push_back(entry);
    }
  }
  if (told.empty()) return -1;
  watched = true;
  const int kept = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_DIRECTORY | O_NOCTTY);
  const int file = system_openat(folder.fd, ".", kept | O_TMPFILE, mode);
  if (file < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    // No unnamed files here: created under its name, told at once after.
    const int named = system_openat(folder.fd, name.c_str(), flags | O_NOFOLLOW, mode);
    if (named >= 0) {
      for (auto* entry : told) entry->witness(lock, named);
    }
    return named;
  }
  for (auto* entry : told) entry->witness(lock, file);
  held.unlock();
  const std::string unnamed = "/proc/self/fd/" + std::to_string(file);
  if (::linkat(AT_FDCWD, unnamed.c_str(), folder.fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    ::close(file);
    errno = error;
    return -1;
  }
  return file;
}

bool is_lock_creation(const char* path, int flags) {
  if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || (flags & O_ACCMODE) == O_RDONLY) {
    return false;
  }
  const std::size_t length = std::strlen(path);
  return length > 5 && std::strcmp(path + length - 5, ".lock") == 0;
}

}  // namespace

LockCreationWatch::LockCreationWatch(std::vector<fs::path> folders, Witness witness)
    : entry_(std::make_unique<Entry>(Entry{std::move(folders), std::move(witness)})) {
  auto& all = watches();
  std::lock_guard held(all.mutex);
  all.entries.push_back(entry_.get());
  all.count.fetch_add(1);
}

LockCreationWatch::~LockCreationWatch() {
  auto& all = watches();
  std::lock_guard held(all.mutex);
  std::erase(all.entries, entry_.get());
  all.count.fetch_sub(1);
}

}  // namespace tolv::platform

// libgit2 takes its locks through libc's `open`, which this definition stands in for in the whole
// process; only the creation of a lock file in a watched folder takes another way, and a file
// opened to be created in a Git folder is given git's mode.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  int fd = -1;
  bool watched = false;
  if (tolv::platform::is_lock_creation(path, flags) && tolv::platform::watches().count.load() > 0) {
    const int saved = errno;
    fd = tolv::platform::create_watched_lock(path, flags, mode, watched);
    if (!watched) errno = saved;
  }
  if (!watched) fd = tolv::platform::system_openat(AT_FDCWD, path, flags, mode);
  // What it makes in a Git folder gets git's mode there (`creation_modes.h`).
  if (fd >= 0 && (flags & O_CREAT) != 0 && tolv::platform::creation_modes_registered()) {
    tolv::platform::give_created_file_its_mode(fd, path);
  }
  return fd;
}
