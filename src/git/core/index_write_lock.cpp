#include "git/core/index_write_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "git/core/git_command.h"
#include "git/core/index_file_write.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/libgit2.h"
#include "git/core/stale_locks.h"
#include "git/core/stale_stat_entries.h"
#include "logging/log.h"
#include "platform/unique_fd.h"
#include "util/fd_write.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The write's copy of the index, beside it in the Git directory.
constexpr const char* kWriteIndexCopy = "tolv-write-index";

}  // namespace

struct IndexWriteLock::Held {
  // Who a file is: a replacement by rename (libgit2's and git's only way of writing an index) makes
  // a new one. The copy is kept open to the end, so that no later file takes its inode's number.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> of(const fs::path& file) {
    struct stat found {};
    if (::lstat(file.c_str(), &found) != 0) return std::nullopt;
    return Identity{found.st_dev, found.st_ino};
  }

  std::string git_dir;  // as libgit2 gives it, with its final "/"
  fs::path workdir;     // canonical
  fs::path index;
  fs::path lock;       // git's lock: no other git writes the index while it stands
  platform::UniqueFd lock_open;
  fs::path copy_path;  // the write's copy of the index
  std::optional<Identity> copy;  // none where there was no index to copy
  platform::UniqueFd copy_open;
  std::int64_t index_seconds = 0;  // the index file's modification time when the copy was made
  std::optional<KeptEntryBits> kept_bits;  // what the index held that libgit2 does not keep
  // The racy entries of the index as the write first read it (none read yet: every racy entry is
  // judged at the end).
  std::optional<EntriesAtStart> start;
  // The racy entries the write left as they were in the copy it last wrote itself, and that copy:
  // the end judges them without reading the copy again while it is still that file.
  struct Written {
    Identity copy;
    RacyEntries racy;
  };
  std::optional<Written> written;
  // Files in the Git directory that say the write is not over, removed once the index is the
  // write's (`remove_once_index_is_written`).
  std::vector<fs::path> remove_once_written;
  // The steps of the end taken (`keep_entry_bits`, `write_copy_as_index`, `release`).
  bool bits_kept = false;
  bool copy_settled = false;
  bool index_written = false;
  bool finished = false;
};

namespace {

// The lock held by the write under way on this thread. A write runs on one thread, from its
// first read of the repository to its last write; nothing else reads this.
thread_local IndexWriteLock::Held* t_held = nullptr;

// Where git writes the index `index`: a symbolic link is written through, as git's lock files
// follow one (up to 5 links), the lock beside the file it leads to.
fs::path index_written_through(const fs::path& index) {
  fs::path path = index;
  for (int links = 0; links < 5; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) break;
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.lexically_normal();
}

// The bytes of `index` in the new file `copy`, with its times (libgit2 judges which entries are
// racily clean by them); false when the copy could not be made whole.
bool copy_index_bytes(const fs::path& index, const fs::path& copy) {
  platform::UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  struct stat index_stat {};
  auto bytes = read_whole_file(index);
  if (!out.valid() || !bytes || ::stat(index.c_str(), &index_stat) != 0 || !write_all(out.get(), *bytes).ok()) {
    return false;
  }
  const timespec times[2] = {index_stat.st_atim, index_stat.st_mtim};
  return ::futimens(out.get(), times) == 0;
}

}  // namespace

IndexWriteLock::IndexWriteLock(std::unique_ptr<Held> held) : held_(std::move(held)) { t_held = held_.get(); }

IndexWriteLock::IndexWriteLock(IndexWriteLock&& other) noexcept : held_(std::move(other.held_)) {}

IndexWriteLock::~IndexWriteLock() {
  if (held_ && !held_->finished) [[maybe_unused]] auto finished = finish();
}

GitResult<std::optional<IndexWriteLock>> IndexWriteLock::take(const fs::path& repo_path) {
  ensure_libgit2();
  Repository repo;
  if (git_repository_open_ext(out(repo), repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return std::optional<IndexWriteLock>();
  }
  const char* workdir = git_repository_workdir(repo.get());
  if (workdir == nullptr) return std::optional<IndexWriteLock>();
  auto held = std::make_unique<Held>();
  held->git_dir = git_repository_path(repo.get());
  std::error_code error;
  held->workdir = fs::weakly_canonical(workdir, error);
  if (error) return std::optional<IndexWriteLock>();
  held->index = index_written_through(fs::path(held->git_dir) / "index");
  held->lock = held->index.string() + ".lock";
  held->copy_path = fs::path(held->git_dir) / kWriteIndexCopy;
  // The lock first, as git takes it: the index read after it is the one this write replaces.
  held->lock_open = platform::UniqueFd(::open(held->lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!held->lock_open.valid()) {
    const int cause = errno;
    if (cause == EEXIST) return fail(GitError::generic(lock_refusal("index", held->lock)));
    return fail(GitError::generic("Could not lock the index: cannot create '" + held->lock.string() +
                                  "': " + os_error_text(cause)));
  }
  // Only the holder of the index lock writes the copy: a lock of the copy is a killed write's.
  ::unlink(index_copy_lock(held->git_dir).c_str());
  struct stat index_stat {};
  if (::stat(held->index.c_str(), &index_stat) != 0 && errno == ENOENT) {
    // No index yet: the write's copy, once written, becomes the first one.
    ::unlink(held->copy_path.c_str());
    return std::optional<IndexWriteLock>(IndexWriteLock(std::move(held)));
  }
  // A copy a killed write left is replaced: only the holder of the lock writes it.
  ::unlink(held->copy_path.c_str());
  // The copy starts as a second name of the index file itself, so nothing reads the index here:
  // libgit2 and git replace an index file only whole, renaming their new file over it, so the
  // write's first change of the copy gives it a file of its own and leaves the index as it was.
  // Where the file system has no second names, a copy of the bytes.
  const bool made = ::link(held->index.c_str(), held->copy_path.c_str()) == 0 ||
                    (errno != ENOENT && copy_index_bytes(held->index, held->copy_path));
  platform::UniqueFd copy(made ? ::open(held->copy_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat copy_stat {};
  if (!copy.valid() || ::fstat(copy.get(), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode)) {
    const int cause = copy.valid() ? EINVAL : errno;
    if (made) ::unlink(held->copy_path.c_str());
    ::unlink(held->lock.c_str());
    return fail(GitError::generic("Could not copy the index '" + held->index.string() + "' for the write: " +
                                  os_error_text(cause)));
  }
  held->copy = Held::Identity{copy_stat.st_dev, copy_stat.st_ino};
  held->copy_open = std::move(copy);
  // The copy keeps the index's times: its racily clean entries are judged by them.
  held->index_seconds = copy_stat.st_mtim.tv_sec;
  if (auto bytes = read_whole_file(held->copy_path)) {
    held->kept_bits = KeptEntryBits::take(held->workdir, held->git_dir, *bytes, is_sparse_checkout(repo.get()));
  }
  return std::optional<IndexWriteLock>(IndexWriteLock(std::move(held)));
}

namespace {

// The racy entries of the write's copy as it ends (`now`): those its own last write of the copy
// found, while the copy is still that file; else those of the copy read again (a write of
// libgit2's own or of a git the write ran came after), each judged against the index the write
// first read where it read one.
RacyEntries racy_entries_of_copy(const IndexWriteLock::Held& held, const IndexWriteLock::Held::Identity& now) {
  if (held.written && held.written->copy == now) return held.written->racy;
  Index copy;
  if (git_index_open(out(copy), held.copy_path.c_str()) < 0) {
    git_error_clear();
    return {};
  }
  return racy_entries(copy.get(), held.index_seconds, held.start ? &*held.start : nullptr);
}

}  // namespace

GitStatus IndexWriteLock::keep_entry_bits() {
  if (!held_ || held_->finished || held_->bits_kept) return ok_unit;
  held_->bits_kept = true;
  const auto now = Held::of(held_->copy_path);
  if (!held_->kept_bits || !now) return ok_unit;
  GitStatus reapplied = ok_unit;
  // On this thread the write's `git` still reads and writes the copy.
  held_->kept_bits->restore(held_->copy_path, now != held_->copy, [&] {
    if (auto ran = run_git(held_->workdir, {"sparse-checkout", "reapply"}); !ran) {
      reapplied = fail(GitError::generic("Could not apply the sparse-checkout patterns again: " + ran.error().text()));
    }
  });
  return reapplied;
}

GitStatus IndexWriteLock::write_copy_as_index() {
  if (!held_ || held_->finished || held_->copy_settled) return ok_unit;
  held_->copy_settled = true;
  if (t_held == held_.get()) t_held = nullptr;
  held_->copy_open.reset();
  const auto replaced = Held::of(held_->copy_path);
  if (replaced && replaced != held_->copy) {
    smudge_racy_entries(held_->workdir, held_->copy_path, racy_entries_of_copy(*held_, *replaced));
    if (::rename(held_->copy_path.c_str(), held_->index.c_str()) != 0) {
      const int error = errno;
      ::unlink(held_->copy_path.c_str());
      return fail(GitError::generic("Could not write the index '" + held_->index.string() + "': " + os_error_text(error)));
    }
  } else if (replaced) {
    // Nothing replaced the copy (nor made the first index).
    ::unlink(held_->copy_path.c_str());
  }
  held_->index_written = true;
  return ok_unit;
}

void IndexWriteLock::release() {
  if (!held_ || held_->finished) return;
  held_->finished = true;
  if (t_held == held_.get()) t_held = nullptr;
  held_->copy_open.reset();
  // What said the write was not over goes once the index holds its result; where the index could
  // not be written, it stays.
  if (held_->index_written) {
    for (const auto& file : held_->remove_once_written) ::unlink(file.c_str());
  }
  // Let go only once the index is the write's: a git waiting for the lock reads that one.
  ::unlink(held_->lock.c_str());
  held_->lock_open.reset();
}

GitStatus IndexWriteLock::finish() {
  GitStatus kept = keep_entry_bits();
  GitStatus written = write_copy_as_index();
  release();
  return !kept ? kept : written;
}

fs::path index_copy_lock(const fs::path& git_dir) { return git_dir / (std::string(kWriteIndexCopy) + ".lock"); }

bool release_copy_lock_of_ended_git(const fs::path& copy) {
  return ::unlink(index_copy_lock(copy.parent_path()).c_str()) == 0;
}

void settle_index_copy_of_killed_write(const fs::path& git_dir) {
  const fs::path copy = git_dir / kWriteIndexCopy;
  ::unlink(index_copy_lock(git_dir).c_str());
  struct stat found {};
  if (::lstat(copy.c_str(), &found) != 0) return;
  // Still a second name of the index: the write changed nothing.
  struct stat index {};
  if (::lstat((git_dir / "index").c_str(), &index) == 0 && index.st_dev == found.st_dev && index.st_ino == found.st_ino) {
    ::unlink(copy.c_str());
    return;
  }
  // libgit2 checks an index file's trailing checksum as it reads it.
  Index whole;
  const bool readable = S_ISREG(found.st_mode) && git_index_open(out(whole), copy.c_str()) == 0;
  if (!readable) git_error_clear();
  if (!readable || ::rename(copy.c_str(), (git_dir / "index").c_str()) != 0) ::unlink(copy.c_str());
}

bool remove_once_index_is_written(std::string_view git_dir, const fs::path& file) {
  if (t_held == nullptr || t_held->git_dir != git_dir) return false;
  if (std::find(t_held->remove_once_written.begin(), t_held->remove_once_written.end(), file) ==
      t_held->remove_once_written.end()) {
    t_held->remove_once_written.push_back(file);
  }
  return true;
}

void keep_past_index_write(std::string_view git_dir, const fs::path& file) {
  if (t_held == nullptr || t_held->git_dir != git_dir) return;
  std::erase(t_held->remove_once_written, file);
}

std::optional<fs::path> working_index_of_git_dir(std::string_view git_dir) {
  if (t_held == nullptr || t_held->git_dir != git_dir) return std::nullopt;
  return t_held->copy_path;
}

std::optional<fs::path> working_index_of_workdir(const fs::path& workdir) {
  if (t_held == nullptr) return std::nullopt;
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(workdir, error);
  if (error || canonical != t_held->workdir) return std::nullopt;
  return t_held->copy_path;
}

fs::path repository_index_file(git_repository* repo) {
  const char* git_dir = git_repository_path(repo);
  if (auto working = working_index_of_git_dir(git_dir)) return *working;
  return fs::path(git_dir) / "index";
}

void note_index_read_by_write(git_index* index) {
  if (t_held == nullptr || t_held->start) return;
  const char* path = git_index_path(index);
  // Only the copy as the write found it: the index the write read.
  if (path == nullptr || fs::path(path) != t_held->copy_path || IndexWriteLock::Held::of(t_held->copy_path) != t_held->copy) return;
  t_held->start.emplace(index, t_held->index_seconds);
}

GitStatus write_index(git_index* index) {
  const char* path = git_index_path(index);
  if (t_held == nullptr || path == nullptr || fs::path(path) != t_held->copy_path) return write_index_file(index);
  RacyEntries racy = racy_entries(index, t_held->index_seconds, t_held->start ? &*t_held->start : nullptr);
  mark_racy_check_done(index);
  t_held->written.reset();
  if (auto written = write_index_file(index); !written) return written;
  if (const auto copy = IndexWriteLock::Held::of(t_held->copy_path)) {
    t_held->written = IndexWriteLock::Held::Written{*copy, std::move(racy)};
  }
  return ok_unit;
}

}  // namespace tolv::git
