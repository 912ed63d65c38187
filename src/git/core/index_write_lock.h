#pragma once
// Git's lock of a repository's index, held by a write from before it first reads the index to its
// last write of it, as git's own writers hold `index.lock`: a `git` the user runs meanwhile is
// refused ("index.lock exists") instead of having its change written over. The write works on a
// copy of the index beside it ("tolv-write-index", a second name of the index file until the write
// first replaces it, so it has the index's times and costs no read): every handle the write
// opens on that repository on its thread (`open_repository`) and every `git` it runs there
// (`git_command`, through GIT_INDEX_FILE, as git hands its hooks the locked index) read and replace
// that copy, each through the copy's own lock. When the write ends, the copy's racily clean entries
// are smudged as git smudges them when it writes an index (`stale_stat_entries.h`) and the copy is
// renamed over the index (or removed when nothing replaced it); then the lock goes. Blocking.
#include <git2.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "git/core/git_error.h"

namespace tolv::git {

class IndexWriteLock {
 public:
  // Takes the lock of the index of the repository at `repo_path` (its working tree) and copies the
  // index for the write; where there is no index file yet, the write's first write of its copy
  // makes it, as git makes the index under its lock. Refused where the lock exists already
  // (another program's write, or one a crash left), as git refuses, naming the lock and what to do,
  // and where it cannot be made; none where there is no working tree to lock the index of. The
  // write's marker knows the lock before it has its name (`write_marker.h`).
  static GitResult<std::optional<IndexWriteLock>> take(const std::filesystem::path& repo_path);

  IndexWriteLock(IndexWriteLock&& other) noexcept;
  IndexWriteLock& operator=(IndexWriteLock&&) = delete;
  IndexWriteLock(const IndexWriteLock&) = delete;
  IndexWriteLock& operator=(const IndexWriteLock&) = delete;
  // Finishes, if `finish` was not called.
  ~IndexWriteLock();

  // The end of the write, in three steps taken in this order, each once (the runner names them,
  // `finish_index_write`):
  // 1. Gives the copy back what libgit2 drops and the files of skip-worktree entries
  //    (`kept_entry_bits.h`), in a sparse checkout applying the patterns again by git's own
  //    `git sparse-checkout reapply`: the failure of that git fails the write.
  GitStatus keep_entry_bits();
  // 2. Makes the copy the repository's index (its racily clean entries smudged first), or removes
  //    it when nothing replaced it. From now on the thread's handles open the index itself.
  GitStatus write_copy_as_index();
  // 3. Removes what said the write was not over (`remove_once_index_is_written`) where the index
  //    holds the write's result, then the lock.
  void release();
  // All three, the first failure answered; the index is written even where the first step failed,
  // since the working tree already holds the write's result.
  GitStatus finish();

  struct Held;  // what a taken lock holds

 private:
  explicit IndexWriteLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The lock of the write's copy of the index in `git_dir`: taken by libgit2 or by a `git` the write
// runs, while it replaces the copy.
std::filesystem::path index_copy_lock(const std::filesystem::path& git_dir);

// After a `git` the write ran on its copy of the index `copy` was ended by a signal, with every
// process of its group: a lock of the copy still there is that git's, ended before it could
// remove it (a SIGINT that reaches git as it creates its first lock file, before git has set the
// handler that removes its locks; a SIGKILL), since only the write's own thread and the gits it
// runs take it, one at a time. Removed, so that what the write does next (its rollback) can take
// it; true when there was one.
bool release_copy_lock_of_ended_git(const std::filesystem::path& copy);

// After a write holding the lock was killed, before its lock goes: its copy of the index in
// `git_dir` becomes the index when it is a whole index file (libgit2 replaces it whole, by a
// rename), as libgit2 and git would have left the index itself; a copy cut short goes, and so does
// the copy's lock, which only the holder of the index's lock takes.
void settle_index_copy_of_killed_write(const std::filesystem::path& git_dir);

// A file in the Git directory `git_dir` (as libgit2 gives it, with its final "/") that says the
// write under way on this thread is not over: it is removed once the write's copy of the index has
// become the index (and stays where the index could not be written), since until then a kill
// leaves the write's result apart from the index. False, and nothing done, where no write of that
// Git directory holds the lock on this thread.
bool remove_once_index_is_written(std::string_view git_dir, const std::filesystem::path& file);

// Takes `file` back from the removals above, as the write says again that it is not over.
void keep_past_index_write(std::string_view git_dir, const std::filesystem::path& file);

// The copy of the index that the write under way on this thread works on, when `git_dir` (as
// libgit2 gives it, with its final "/") is its repository's Git directory.
std::optional<std::filesystem::path> working_index_of_git_dir(std::string_view git_dir);

// The same for the repository whose working tree is `workdir`.
std::optional<std::filesystem::path> working_index_of_workdir(const std::filesystem::path& workdir);

// The index file that `repo`'s handles read and write on this thread: the write's copy, else the
// Git directory's "index".
std::filesystem::path repository_index_file(git_repository* repo);

// Tells the write under way on this thread that `index` was read from its copy (`open_repository`
// calls it): the first one read before anything replaced the copy is the index the write read, and
// its racy entries that the write leaves as they were are the ones judged at its end. The entries
// the write fills anew it has just read or written the files of, and git trusts those as it does
// its own (its entries marked up to date).
void note_index_read_by_write(git_index* index);

// Writes `index`, which a write holding the lock works on, leaving the check of its racily clean
// entries to the end of that write (they are noted now, so that the end need not read the copy
// again): libgit2 would look at the content of every entry dated from the index's time on, through
// a diff whose attribute lookups cost a dozen file system calls a file, at each write (every entry,
// where the files are dated ahead of the clock). Elsewhere libgit2's own write, check included.
GitStatus write_index(git_index* index);

}  // namespace tolv::git
