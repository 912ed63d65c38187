#include "git/core/buffered_worktree_reads.h"

#include <git2.h>
#include <git2/sys/filter.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace tolv::git {
namespace {

// How many EmptiedWorktreeFilesFail are alive on this thread.
thread_local int emptied_files_fail = 0;

int changed_while_read(const char* path) {
  git_error_set_str(GIT_ERROR_FILTER,
                    ("'" + std::string(path) + "' changed while its diff was being read; refresh and try again").c_str());
  return -1;
}

// Hands every write on to the next stream unchanged.
struct PassThroughStream {
  git_writestream base;
  git_writestream* next;
  std::string path;
  std::size_t written = 0;
};

int pass_write(git_writestream* stream, const char* buffer, std::size_t length) {
  auto* self = reinterpret_cast<PassThroughStream*>(stream);
  self->written += length;
  return self->next->write(self->next, buffer, length);
}

// The filter applies only to a file that held bytes when it looked (check_buffered_read). No byte
// read means libgit2 measured the file empty before it was written: the read fails, since
// libgit2 would free the empty result of a filtered read as if it had allocated it.
int pass_close(git_writestream* stream) {
  auto* self = reinterpret_cast<PassThroughStream*>(stream);
  const int closed = self->next->close(self->next);
  if (closed == 0 && self->written == 0) return changed_while_read(self->path.c_str());
  return closed;
}

void pass_free(git_writestream* stream) { std::unique_ptr<PassThroughStream>(reinterpret_cast<PassThroughStream*>(stream)); }

// The diff's reads of working-tree files are the only loads libgit2 makes "to the object
// database" while allowing unsafe line-ending conversions.
bool is_diff_worktree_read(const git_filter_source* source) {
  return git_filter_source_mode(source) == GIT_FILTER_TO_ODB &&
         (git_filter_source_flags(source) & GIT_FILTER_ALLOW_UNSAFE) != 0;
}

// libgit2 has opened the file already; it is read through the filter when it still holds bytes.
int check_buffered_read(git_filter*, void**, const git_filter_source* source, const char**) {
  if (!is_diff_worktree_read(source)) return GIT_PASSTHROUGH;
  const char* workdir = git_repository_workdir(git_filter_source_repo(source));
  const char* path = git_filter_source_path(source);
  if (workdir == nullptr || path == nullptr) return GIT_PASSTHROUGH;
  struct stat info {};
  const std::string full = std::string(workdir) + path;
  if (::stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return changed_while_read(path);
  if (info.st_size > 0) return 0;
  // Empty now, though libgit2 may have measured it longer: refused where the caller knows it was
  // not empty, else read as libgit2 reads it (it maps nothing of no bytes).
  if (emptied_files_fail > 0) return changed_while_read(path);
  return GIT_PASSTHROUGH;
}

int open_pass_through(git_writestream** out, git_filter*, void**, const git_filter_source* source,
                      git_writestream* next) {
  auto stream = std::make_unique<PassThroughStream>();
  const char* path = git_filter_source_path(source);
  stream->path = path != nullptr ? path : "";
  stream->base.write = pass_write;
  stream->base.close = pass_close;
  stream->base.free = pass_free;
  stream->next = next;
  *out = &stream.release()->base;
  return 0;
}

}  // namespace

EmptiedWorktreeFilesFail::EmptiedWorktreeFilesFail() { ++emptied_files_fail; }
EmptiedWorktreeFilesFail::~EmptiedWorktreeFilesFail() { --emptied_files_fail; }

void register_buffered_worktree_reads() {
  static git_filter filter = [] {
    git_filter made = GIT_FILTER_INIT;
    made.check = check_buffered_read;
    made.stream = open_pass_through;
    return made;
  }();
  // It changes nothing, so its place among the other filters does not matter.
  git_filter_register("tolv-buffered-worktree-read", &filter, GIT_FILTER_DRIVER_PRIORITY + 100);
}

}  // namespace tolv::git
