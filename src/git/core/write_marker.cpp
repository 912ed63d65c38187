#include "git/core/write_marker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "git/core/index_write_lock.h"
#include "git/core/libgit2.h"
#include "logging/log.h"
#include "platform/leftover_temporaries.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tolv_studio::git";
constexpr std::uint64_t kGitFileLimit = 4096;

// This process as a writer, read once.
const platform::TemporaryWriter& this_writer() {
  static const platform::TemporaryWriter writer = platform::current_writer();
  return writer;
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

// The Git directory of the working tree `worktree`: its ".git" folder, or the one its ".git" file names.
std::optional<fs::path> git_dir_of(const fs::path& worktree) {
  const fs::path dot_git = worktree / ".git";
  struct stat st {};
  if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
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

bool not_before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

timespec later_by(timespec at, std::chrono::milliseconds span) {
  const auto nanos = static_cast<long long>(at.tv_nsec) + std::chrono::nanoseconds(span).count();
  at.tv_sec += static_cast<time_t>(nanos / 1000000000);
  at.tv_nsec = static_cast<long>(nanos % 1000000000);
  return at;
}

// The moment the write of a marker began, as its first line gives it: "<seconds> <nanoseconds>".
std::optional<timespec> marker_beginning(const fs::path& marker) {
  auto text = read_file_start(marker, 64);
  if (!text) return std::nullopt;
  const std::string_view line(*text);
  const std::size_t space = line.find(' ');
  const std::size_t end = line.find('\n');
  if (space == std::string_view::npos || end == std::string_view::npos || end < space) return std::nullopt;
  auto seconds = number(line.substr(0, space));
  auto nanos = number(line.substr(space + 1, end - space - 1));
  if (!seconds || !nanos || *nanos >= 1000000000) return std::nullopt;
  return timespec{static_cast<time_t>(*seconds), static_cast<long>(*nanos)};
}

// The lock files under `folder`, the folders named in `skipped` (direct children) left out.
void collect_locks(const fs::path& folder, const std::set<std::string>& skipped, std::vector<fs::path>& locks) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (it.depth() == 0 && skipped.contains(path.filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (path.extension() == ".lock" && it->is_regular_file(error)) locks.push_back(path);
  }
}

// Calls `visit` with each entry of `folder`; a folder that goes away or cannot be read ends the walk.
template <class Visit>
void for_each_entry(const fs::path& folder, Visit&& visit) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    visit(it->path());
  }
}

// The files live processes hold open, and whether a Git program works in one of `places`.
struct LiveUse {
  std::set<fs::path> open_files;
  bool git_at_work = false;
};

bool inside(const fs::path& path, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end();
}

LiveUse live_use(const std::vector<fs::path>& places) {
  LiveUse use;
  const std::string self = std::to_string(::getpid());
  for_each_entry("/proc", [&](const fs::path& process) {
    const std::string pid = process.filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) return;
    std::error_code ignored;
    const std::string name = read_file_start(process / "comm", 64).value_or("");
    const fs::path cwd = fs::read_symlink(process / "cwd", ignored);
    if (name.rfind("git", 0) == 0 && !cwd.empty()) {
      for (const auto& place : places) use.git_at_work = use.git_at_work || inside(cwd, place);
    }
    for_each_entry(process / "fd", [&](const fs::path& fd) {
      std::error_code unreadable;
      fs::path target = fs::read_symlink(fd, unreadable);
      if (!unreadable && target.extension() == ".lock") use.open_files.insert(std::move(target));
    });
  });
  return use;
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
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  // The beginning in the file system's own clock, which lags the precise one by up to a tick: a
  // lock made right after must never seem older than the write that made it.
  struct stat created {};
  if (::fstat(fd, &created) != 0) {
    ::close(fd);
    ::unlink(file.c_str());
    return;
  }
  const std::string began = fmt::format("{} {}\n", created.st_mtim.tv_sec, created.st_mtim.tv_nsec);
  const bool written = ::write(fd, began.data(), began.size()) == static_cast<ssize_t>(began.size());
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    return;
  }
  file_ = file;
  beat_ = std::jthread([file](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, kWriteMarkerBeat, [] { return false; }) && !stop.stop_requested()) {
      ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    }
  });
}

void WriteMarker::remove() {
  if (beat_.joinable()) {
    beat_.request_stop();
    beat_.join();
  }
  if (file_) ::unlink(file_->c_str());
  file_.reset();
}

WriteMarker& WriteMarker::operator=(WriteMarker&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::move(other.file_);
    other.file_.reset();
    beat_ = std::move(other.beat_);
  }
  return *this;
}

WriteMarker::~WriteMarker() { remove(); }

std::vector<fs::path> clear_locks_of_killed_writes(const fs::path& given_worktree) {
  std::error_code error;
  const fs::path worktree = fs::weakly_canonical(given_worktree, error);
  auto git_dir = git_dir_of(worktree);
  if (!git_dir) return {};
  std::vector<fs::path> markers;
  std::vector<std::pair<timespec, timespec>> spans;  // when each killed write may have written a lock
  bool live_write = false;
  for_each_entry(*git_dir, [&](const fs::path& entry) {
    auto writer = marker_writer(entry.filename().string());
    struct stat st {};
    if (!writer || ::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!platform::writer_provably_ended(*writer)) {
      live_write = true;
      return;
    }
    markers.push_back(entry);
    if (auto began = marker_beginning(entry)) spans.emplace_back(*began, later_by(st.st_mtim, kWriteMarkerSlack));
  });
  // A write of a live Tolv process is under way there: its locks, and any made meanwhile, stay.
  if (markers.empty() || live_write) return {};

  const fs::path common = common_dir_of(*git_dir);
  std::vector<fs::path> locks;
  collect_locks(*git_dir, {"objects", "modules", "worktrees"}, locks);
  if (!inside(*git_dir, common) && !inside(common, *git_dir)) {
    for (const char* shared : {"refs", "logs"}) collect_locks(common / shared, {}, locks);
    for (const char* shared : {"packed-refs.lock", "config.lock"}) {
      if (fs::is_regular_file(common / shared, error)) locks.push_back(common / shared);
    }
  }
  std::vector<fs::path> made_since;
  for (const auto& lock : locks) {
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    for (const auto& [began, ended] : spans) {
      if (not_before(st.st_mtim, began) && not_before(ended, st.st_mtim)) {
        made_since.push_back(lock);
        break;
      }
    }
  }
  // The killed write's copy of the index becomes the index where that write replaced it, before
  // its lock goes (under a lock of another, only while no git is at work).
  const fs::path index_lock = *git_dir / "index.lock";
  const bool index_lock_ours = std::find(made_since.begin(), made_since.end(), index_lock) != made_since.end();
  const auto written_by_killed_write = [&](const timespec& written) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
      return not_before(written, span.first) && not_before(span.second, written);
    });
  };
  if (!index_lock_ours) {
    settle_index_copy_of_killed_write(*git_dir, written_by_killed_write, [&] {
      const LiveUse use = live_use({worktree, *git_dir, common});
      return !use.git_at_work && !use.open_files.contains(index_lock);
    });
  }
  if (!made_since.empty()) {
    const LiveUse use = live_use({worktree, *git_dir, common});
    // A Git program at work there may be the killed write's own child, or the user's: its locks are live.
    if (use.git_at_work) return {};
    for (const auto& lock : made_since) {
      if (use.open_files.contains(lock)) return {};
    }
    if (index_lock_ours) settle_index_copy_of_killed_write(*git_dir, written_by_killed_write, [] { return true; });
    for (const auto& lock : made_since) fs::remove(lock, error);
  }
  for (const auto& marker : markers) fs::remove(marker, error);
  if (!made_since.empty()) {
    std::string names;
    for (const auto& lock : made_since) names += (names.empty() ? "" : ", ") + lock.string();
    log::info(kLogTarget, "Removed the lock files a killed write of Tolv left: {}", names);
    check_repository(worktree);
  }
  return made_since;
}

}  // namespace tolv::git
