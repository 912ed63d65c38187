#include "git/core/write_marker.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "git/core/index_write_lock.h"
#include "git/core/libgit2.h"
#include "logging/log.h"
#include "platform/leftover_temporaries.h"
#include "platform/lock_creation_watch.h"
#include "platform/unique_fd.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tolv_studio::git";
constexpr std::uint64_t kGitFileLimit = 4096;
// More than the records of any write: a write takes a handful of locks.
constexpr std::uint64_t kMarkerLimit = 1 << 20;

// This process as a writer, read once per process: a child forked from it is another writer.
platform::TemporaryWriter this_writer() {
  static std::mutex mutex;
  static std::optional<platform::TemporaryWriter> known;
  std::lock_guard held(mutex);
  if (!known || known->pid != ::getpid()) known = platform::current_writer();
  return *known;
}

// The path a ".git" file or a "commondir" file names, relative to `base`.
std::optional<fs::path> named_folder(const fs::path& file, const fs::path& base, std::string_view key) {
  auto text = read_file_start(file, kGitFileLimit);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  fs::path named(std::string(line.substr(key.size())));
  return named.is_absolute() ? named : base / named;
}

// The Git directory of the working tree `worktree`: its ".git" folder (or the folder a symbolic link
// ".git" leads to, as git follows it), or the one its ".git" file names.
std::optional<fs::path> git_dir_of(const fs::path& worktree) {
  const fs::path dot_git = worktree / ".git";
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  std::optional<fs::path> found;
  if (S_ISDIR(st.st_mode)) found = dot_git;
  if (S_ISREG(st.st_mode)) found = named_folder(dot_git, worktree, "gitdir: ");
  std::error_code error;
  if (found) found = fs::weakly_canonical(*found, error);
  return found;
}

fs::path common_dir_of(const fs::path& git_dir) {
  std::error_code error;
  auto named = named_folder(git_dir / "commondir", git_dir, "");
  return named ? fs::weakly_canonical(*named, error) : git_dir;
}

std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The writer a marker's name gives: "tolv-writing-<pid>-<start>-<pid namespace>-<boot>-<tag>".
std::optional<platform::TemporaryWriter> marker_writer(std::string_view name) {
  const std::string_view prefix(kWriteMarkerPrefix);
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::string_view rest = name.substr(prefix.size());;) {
    const std::size_t dash = rest.find('-');
    fields.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  if (fields.size() != 5) return std::nullopt;
  auto pid = number(fields[0]);
  auto start = number(fields[1]);
  auto space = number(fields[2]);
  if (!pid || *pid == 0 || *pid > 0x7fffffff || !start || !space || fields[3].size() != 8) return std::nullopt;
  return platform::TemporaryWriter{static_cast<pid_t>(*pid), *start, *space, std::string(fields[3])};
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end();
}

// Calls `visit` with each entry of `folder`; a folder that goes away or cannot be read ends the walk.
template <class Visit>
void for_each_entry(const fs::path& folder, Visit&& visit) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    visit(it->path());
  }
}

// The Git directory and the common one (the same folder but for a linked worktree).
std::vector<fs::path> lock_places(const fs::path& git_dir) {
  const fs::path common = common_dir_of(git_dir);
  if (inside(git_dir, common)) return {common};
  return {git_dir, common};
}

bool is_lock_in(const fs::path& path, const std::vector<fs::path>& places) {
  // Spelled as the system names an open file: absolute, with no "." or ".." to lead elsewhere.
  if (path.extension() != ".lock" || !path.is_absolute() || path.lexically_normal() != path) return false;
  return std::any_of(places.begin(), places.end(), [&](const fs::path& place) { return inside(path, place); });
}

// What tells one file from any other, now and later, decided by its creation alone: an inode
// number is given again once its file is gone, its birth time and its generation (the number the
// file system gives each use of an inode: ext4 without room for birth times, XFS, Btrfs) are not.
// Where the file system keeps neither, the last change of the content and the size stand in for
// them, so that a lock written after it was recorded is no longer known as the write's own.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<timespec> born;
  std::optional<std::uint32_t> generation;
  timespec modified{};
  std::uint64_t size = 0;
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_file(const FileIdentity& recorded, const FileIdentity& now) {
  if (recorded.device != now.device || recorded.inode != now.inode) return false;
  if (recorded.born && !(now.born && same_time(*recorded.born, *now.born))) return false;
  if (recorded.generation && recorded.generation != now.generation) return false;
  if (recorded.born || recorded.generation) return true;
  return same_time(recorded.modified, now.modified) && recorded.size == now.size;
}

timespec to_timespec(const struct statx_timestamp& time) { return {static_cast<time_t>(time.tv_sec), static_cast<long>(time.tv_nsec)}; }

// The identity of the regular file open as `fd`.
std::optional<FileIdentity> identity_of_open(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_INO) == 0 || !S_ISREG(st.stx_mode)) return std::nullopt;
  FileIdentity identity;
  identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  identity.inode = st.stx_ino;
  if ((st.stx_mask & STATX_BTIME) != 0) identity.born = to_timespec(st.stx_btime);
  // The kernel writes an int; 0 is what file systems without generations that answer give.
  long generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 && static_cast<std::uint32_t>(generation) != 0) {
    identity.generation = static_cast<std::uint32_t>(generation);
  }
  identity.modified = to_timespec(st.stx_mtime);
  identity.size = st.stx_size;
  return identity;
}

// The identity of the regular file at `path` (no symbolic link followed, nothing waited for).
std::optional<FileIdentity> identity_of_path(const fs::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  return identity_of_open(file.get());
}

// A record: "<device> <inode> <born s> <born ns> <generation> <modified s> <modified ns> <size>
// <path>\0", "-" for a birth time or generation there is none of. The path ends at the NUL, the one
// byte no path holds, so a path may hold any other (a newline too).
std::string lock_record(const FileIdentity& identity, const fs::path& path) {
  const std::string born = identity.born ? fmt::format("{} {}", identity.born->tv_sec, identity.born->tv_nsec) : "- -";
  const std::string generation = identity.generation ? std::to_string(*identity.generation) : "-";
  std::string text = fmt::format("{} {} {} {} {} {} {} {}", identity.device, identity.inode, born, generation,
                                 identity.modified.tv_sec, identity.modified.tv_nsec, identity.size, path.string());
  text.push_back('\0');
  return text;
}

std::optional<std::pair<FileIdentity, fs::path>> parse_record(std::string_view record) {
  std::vector<std::string_view> fields;
  for (int field = 0; field < 8; ++field) {
    const std::size_t space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields.push_back(record.substr(0, space));
    record.remove_prefix(space + 1);
  }
  if (record.empty()) return std::nullopt;
  FileIdentity identity;
  auto device = number(fields[0]);
  auto inode = number(fields[1]);
  auto modified_s = number(fields[5]);
  auto modified_ns = number(fields[6]);
  auto size = number(fields[7]);
  if (!device || !inode || !modified_s || !modified_ns || !size) return std::nullopt;
  identity.device = *device;
  identity.inode = *inode;
  identity.modified = {static_cast<time_t>(*modified_s), static_cast<long>(*modified_ns)};
  identity.size = *size;
  if (fields[2] != "-" || fields[3] != "-") {
    auto born_s = number(fields[2]);
    auto born_ns = number(fields[3]);
    if (!born_s || !born_ns) return std::nullopt;
    identity.born = timespec{static_cast<time_t>(*born_s), static_cast<long>(*born_ns)};
  }
  if (fields[4] != "-") {
    auto generation = number(fields[4]);
    if (!generation || *generation == 0 || *generation > 0xffffffffu) return std::nullopt;
    identity.generation = static_cast<std::uint32_t>(*generation);
  }
  return std::pair{identity, fs::path(std::string(record))};
}

// The locks the records `text` name that are still the very same files. A writer killed while it
// wrote a record leaves it cut short, with no NUL: passed over.
std::vector<fs::path> recorded_locks_still_there(const std::string& text, const std::vector<fs::path>& places) {
  std::vector<fs::path> found;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    auto record = parse_record(std::string_view(text).substr(start, end - start));
    if (!record || !is_lock_in(record->second, places)) continue;
    auto now = identity_of_path(record->second);
    if (now && same_file(record->first, *now)) found.push_back(record->second);
  }
  return found;
}

// The repository read as git reads it first: its index and HEAD.
void check_repository(const fs::path& worktree) {
  ensure_libgit2();
  Repository repo;
  Index index;
  Reference head;
  std::string problem;
  // Each handle is filled once its call's statement ends.
  const int opened = git_repository_open_ext(out(repo), worktree.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  const int indexed = opened == 0 ? git_repository_index(out(index), repo.get()) : -1;
  const int found = opened == 0 ? git_repository_head(out(head), repo.get()) : -1;
  if (opened != 0) {
    problem = "it cannot be opened";
  } else if (indexed != 0 || git_index_read(index.get(), 1) != 0) {
    problem = "its index cannot be read";
  } else if (found != 0 && found != GIT_EUNBORNBRANCH) {
    problem = "its HEAD cannot be read";
  }
  if (!problem.empty()) {
    const git_error* error = git_error_last();
    log::warn(kLogTarget, "After clearing the locks of a killed write in {}, {}: {}", worktree.string(), problem,
              error != nullptr && error->message != nullptr ? error->message : "");
  }
}

}  // namespace

std::string write_marker_name(const platform::TemporaryWriter& writer, std::uint64_t tag) {
  return fmt::format("{}{}-{}-{}-{}-{}", kWriteMarkerPrefix, writer.pid, writer.start_ticks, writer.pid_namespace,
                     writer.boot, tag);
}

WriteMarker::WriteMarker(const fs::path& worktree) {
  static std::atomic<std::uint64_t> next_tag{0};
  auto git_dir = git_dir_of(worktree);
  if (!git_dir) return;
  const fs::path file = *git_dir / write_marker_name(this_writer(), next_tag.fetch_add(1));
  platform::UniqueFd marker(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!marker.valid()) return;
  file_ = file;
  auto shared = std::make_shared<platform::UniqueFd>(std::move(marker));
  watch_ = std::make_unique<platform::LockCreationWatch>(lock_places(*git_dir), [shared](const fs::path& lock, int fd) {
    auto identity = identity_of_open(fd);
    if (!identity) return;
    // One write a record, so a process killed meanwhile leaves whole records and at most a cut last one.
    const std::string record = lock_record(*identity, lock);
    (void)!::write(shared->get(), record.data(), record.size());
  });
}

void WriteMarker::remove() {
  watch_.reset();
  if (file_) ::unlink(file_->c_str());
  file_.reset();
}

WriteMarker& WriteMarker::operator=(WriteMarker&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::move(other.file_);
    other.file_.reset();
    watch_ = std::move(other.watch_);
  }
  return *this;
}

WriteMarker::~WriteMarker() { remove(); }

std::vector<fs::path> lock_files_held_open(const fs::path& worktree) {
  std::error_code error;
  auto git_dir = git_dir_of(fs::weakly_canonical(worktree, error));
  if (!git_dir) return {};
  const std::vector<fs::path> places = lock_places(*git_dir);
  const platform::TemporaryWriter self = this_writer();
  std::set<fs::path> held;
  // What this process's markers recorded and is still there, the very same files: the locks its
  // writes hold now, which the next open clears once this process has ended.
  for_each_entry(*git_dir, [&](const fs::path& entry) {
    auto writer = marker_writer(entry.filename().string());
    if (!writer || !(*writer == self)) return;
    for (auto& lock : recorded_locks_still_there(read_file_start(entry, kMarkerLimit).value_or(""), places)) {
      held.insert(std::move(lock));
    }
  });
  return {held.begin(), held.end()};
}

std::vector<fs::path> clear_locks_of_killed_writes(const fs::path& given_worktree) {
  std::error_code error;
  const fs::path worktree = fs::weakly_canonical(given_worktree, error);
  auto git_dir = git_dir_of(worktree);
  if (!git_dir) return {};
  const std::vector<fs::path> places = lock_places(*git_dir);
  std::vector<fs::path> markers;
  std::vector<fs::path> cleared;
  for_each_entry(*git_dir, [&](const fs::path& entry) {
    auto writer = marker_writer(entry.filename().string());
    struct stat st {};
    if (!writer || ::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A write of a live process, or of one that cannot be told ended: its locks may be in use.
    if (!platform::writer_provably_ended(*writer)) return;
    markers.push_back(entry);
    // The recorded locks that are still the very same files: that killed write's own.
    const std::vector<fs::path> own =
        recorded_locks_still_there(read_file_start(entry, kMarkerLimit).value_or(""), places);
    for (const auto& lock : own) {
      // The killed write held the index: its copy (Tolv's own file, written only under that lock,
      // by libgit2 or a git the write ran) becomes the index before the lock goes.
      if (lock.filename() == "index.lock") settle_index_copy_of_killed_write(lock.parent_path());
      if (::unlink(lock.c_str()) == 0) cleared.push_back(lock);
    }
  });
  for (const auto& marker : markers) fs::remove(marker, error);
  // A lock a killed write was making where unnamed files are refused: its temporary.
  if (!markers.empty()) {
    for (const auto& place : places) platform::remove_leftover_temporaries(place);
  }
  if (!cleared.empty()) {
    std::string names;
    for (const auto& lock : cleared) names += (names.empty() ? "" : ", ") + lock.string();
    log::info(kLogTarget, "Removed the lock files a killed write of Tolv left: {}", names);
    check_repository(worktree);
  }
  return cleared;
}

}  // namespace tolv::git
