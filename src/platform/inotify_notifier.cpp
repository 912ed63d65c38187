/*
 * Turns inotify events into change and error notices for a set of watched roots. One map leads
 * from watch descriptors to folders and the roots that need them, another from roots back to their
 * descriptors; both must change together. Callers change them in `watch` and `unwatch`, the reader
 * thread as folders appear and go, so `mutex_` guards both. The reader collects the notices of one
 * read under the lock and hands them to the handler after releasing it.
 */
#include "platform/inotify_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/unique_fd.h"
#include "util/os_error.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR makes the kernel refuse anything but a folder, so a path replaced by a file since it
// was listed gets no watch.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::size_t kReadBufferSize = 64 * 1024;

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& base) {
  // Reaching the end of `base` means all its components matched: /a/b/c is within /a/b, but /a/bc
  // is not, as "bc" differs from "b".
  auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

// Tests single bits because a mask can carry flags such as IN_ISDIR too. Each half of a move gives
// its own Renamed.
FsChangeKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return FsChangeKind::Created;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return FsChangeKind::Removed;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return FsChangeKind::Renamed;
  if (mask & (IN_MODIFY | IN_ATTRIB)) return FsChangeKind::Modified;
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE)) return FsChangeKind::Accessed;
  return FsChangeKind::Other;
}

class InotifyNotifier final : public FsNotifier {
 public:
  InotifyNotifier(UniqueFd inotify, UniqueFd wake, FsNoticeHandler handler, SubfolderFilter filter)
      : inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        handler_(std::move(handler)),
        filter_(std::move(filter)),
        reader_([this] { read_loop(); }) {}

  ~InotifyNotifier() override {
    std::uint64_t one = 1;
    // Makes the wake descriptor readable, which ends the reader's poll. The join must come before
    // the members go, and cannot work on the reader thread itself, so the handler must not destroy
    // the notifier.
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    reader_.join();
  }

  Result<std::vector<std::string>> watch(const fs::path& root, bool recursive) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> problems;
    if (roots_.count(root)) return problems;
    // A failed add has touched neither map, so no half-made root stays behind.
    if (int error = add_folder(root, root); error != 0) return fail(os_error_text(error));
    roots_[root].recursive = recursive;
    if (recursive) add_subfolders(root, root, problems, nullptr);
    return problems;
  }

  Status<> unwatch(const fs::path& root) override {
    std::lock_guard lock(mutex_);
    if (!roots_.count(root)) return fail("path is not watched");
    // Iterates over a copy, as each release erases from the root's own set.
    for (int wd : std::set<int>(roots_[root].folders)) release_folder(wd, root);
    roots_.erase(root);
    return ok_unit;
  }

 private:
  // inotify gives one descriptor per folder, so overlapping roots share an entry: with /a watched
  // recursively and /a/b as a root too, the entry of /a/b names both.
  struct Folder {
    fs::path path;
    std::set<fs::path> roots;  // the roots whose watch needs this folder
  };
  struct Root {
    bool recursive = false;
    std::set<int> folders;
  };

  // Adds (or re-points) the watch of one folder for `root`; 0 or the errno of the failure.
  int add_folder(const fs::path& folder, const fs::path& root) {
    // A root may itself be a link and is followed; below it, a folder swapped for a link after the
    // type check is not.
    std::uint32_t mask = kWatchMask | (folder == root ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(inotify_.get(), folder.c_str(), mask);
    if (wd < 0) return errno;
    Folder& entry = folders_[wd];
    entry.path = folder;
    entry.roots.insert(root);
    roots_[root].folders.insert(wd);
    return 0;
  }

  void release_folder(int wd, const fs::path& root) {
    roots_[root].folders.erase(wd);
    auto found = folders_.find(wd);
    if (found == folders_.end()) return;
    found->second.roots.erase(root);
    if (found->second.roots.empty()) {
      // The kernel answers with IN_IGNORED, which finds no entry any more and is skipped.
      inotify_rm_watch(inotify_.get(), wd);
      folders_.erase(found);
    }
  }

  // Watches the subfolders of `start` that the filter accepts for `root`; with `found`, every entry
  // met on the way is collected (a folder that just appeared may already hold files).
  void add_subfolders(const fs::path& root, const fs::path& start, std::vector<std::string>& problems,
                      std::set<fs::path>* found) {
    // `start` is watched already. Each folder below is also watched before it is listed, so an
    // entry made in between is seen by the listing or as an event.
    std::vector<fs::path> pending{start};
    while (!pending.empty()) {
      fs::path folder = std::move(pending.back());
      pending.pop_back();
      // Folders come and go while we read them: every step takes an error code, since a throw
      // here would end the notification thread.
      std::error_code error;
      fs::directory_iterator entries(folder, error);
      for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        if (found) found->insert(entry.path());
        std::error_code type_error;
        // is_directory follows links, so links to folders need the second test.
        if (!entry.is_directory(type_error) || entry.is_symlink(type_error)) continue;
        // For root /r, the folder /r/a/b is judged as a/b. Refusing it skips everything below it.
        if (!filter_(entry.path().lexically_relative(root))) continue;
        int failure = add_folder(entry.path(), root);
        if (failure == ENOENT) continue;
        if (failure != 0) {
          problems.push_back("Failed to watch " + entry.path().string() + ": " + os_error_text(failure));
          continue;
        }
        pending.push_back(entry.path());
      }
    }
  }

  // A moved-away folder no longer belongs to the roots it was watched for.
  void forget_subtree(const fs::path& moved) {
    std::vector<std::pair<int, fs::path>> releases;
    for (const auto& [wd, folder] : folders_) {
      if (!is_within(folder.path, moved)) continue;
      for (const auto& root : folder.roots) {
        // If /r/a moves away, root /r gives up the watches below it, while a root /r/a/x keeps its
        // own. They are collected first because releasing erases from `folders_`.
        if (!is_within(root, moved)) releases.emplace_back(wd, root);
      }
    }
    for (const auto& [wd, root] : releases) release_folder(wd, root);
  }

  void on_new_folder(const fs::path& path, const Folder& parent, std::vector<FsNotice>& notices) {
    std::vector<std::string> problems;
    std::set<fs::path> found;
    for (const auto& root : std::set<fs::path>(parent.roots)) {
      if (!roots_[root].recursive || !filter_(path.lexically_relative(root))) continue;
      int failure = add_folder(path, root);
      if (failure == ENOENT) continue;
      if (failure != 0) {
        problems.push_back("Failed to watch " + path.string() + ": " + os_error_text(failure));
        continue;
      }
      add_subfolders(root, path, problems, &found);
    }
    // An entry made after its folder was watched may also arrive as an event, so Created can come
    // twice.
    for (const auto& entry : found) notices.push_back(FsChange{FsChangeKind::Created, {entry}});
    for (auto& problem : problems) notices.push_back(FsNotifierError{std::move(problem)});
  }

  void handle_event(const inotify_event& event, std::vector<FsNotice>& notices) {
    // Tested before the lookup, as an overflow belongs to no watched folder.
    if (event.mask & IN_Q_OVERFLOW) {
      notices.push_back(FsNotifierError{"inotify event queue overflowed"});
      // Folders made while events were lost have no watch yet: walk the roots again.
      std::vector<std::string> problems;
      for (const auto& [root, entry] : roots_) {
        if (entry.recursive) add_subfolders(root, root, problems, nullptr);
      }
      for (auto& problem : problems) notices.push_back(FsNotifierError{std::move(problem)});
      return;
    }
    auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    // The kernel has already removed this watch, so only the maps need clearing.
    if (event.mask & IN_IGNORED) {
      for (const auto& root : found->second.roots) roots_[root].folders.erase(event.wd);
      folders_.erase(found);
      return;
    }
    // Copied because the calls below can change `folders_`.
    const Folder folder = found->second;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // The parent's watch reports the same change, except for a root.
      if (folder.roots.count(folder.path)) notices.push_back(FsChange{kind_of(event.mask), {folder.path}});
      return;
    }
    fs::path path = event.len > 0 ? folder.path / event.name : folder.path;
    notices.push_back(FsChange{kind_of(event.mask), {path}});
    if (!(event.mask & IN_ISDIR)) return;
    // Renaming /r/a to /r/b brings two events: the first drops the watches under /r/a, the second
    // adds them under /r/b, so the stored paths follow the move.
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) on_new_folder(path, folder, notices);
    if (event.mask & IN_MOVED_FROM) forget_subtree(path);
  }

  void read_loop() {
    alignas(inotify_event) char buffer[kReadBufferSize];
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(FsNotifierError{"inotify poll failed: " + os_error_text(errno)});
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        handler_(FsNotifierError{"inotify read failed: " + os_error_text(errno)});
        return;
      }
      std::vector<FsNotice> notices;
      {
        std::lock_guard lock(mutex_);
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          handle_event(*event, notices);
          // Records vary in length, and `len` includes the name's padding: with a 16-byte header
          // and `len` 16, the next starts 32 bytes on.
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      // The lock is released here, so the handler may call `watch` or `unwatch`.
      for (const auto& notice : notices) handler_(notice);
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  FsNoticeHandler handler_;
  // Runs with `mutex_` held, so it must not call back into the notifier.
  SubfolderFilter filter_;
  std::mutex mutex_;
  std::map<int, Folder> folders_;
  std::map<fs::path, Root> roots_;
  std::thread reader_;  // last: starts once everything above exists
};

}  // namespace

Result<std::unique_ptr<FsNotifier>> create_inotify_notifier(FsNoticeHandler handler, SubfolderFilter filter) {
  // Non-blocking, so a read without data returns to poll, where the wake descriptor is heard too.
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return fail(os_error_text(errno));
  UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return fail(os_error_text(errno));
  std::unique_ptr<FsNotifier> notifier =
      std::make_unique<InotifyNotifier>(std::move(inotify), std::move(wake), std::move(handler), std::move(filter));
  return notifier;
}

}  // namespace tolv::platform
