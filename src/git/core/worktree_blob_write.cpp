/*
 * Turns a blob into the bytes a working tree holds and puts them at a path by replacing the whole
 * file. The two halves can be used alone or chained by write_blob_to_worktree, where the filtered
 * bytes are complete in memory before anything is written, so a failed lookup or filter leaves the
 * file as it was. The stat data handed back is read after the mode is settled, in the form
 * set_entry_stat copies into an index entry.
 */
#include "git/core/worktree_blob_write.h"

#include <filesystem>
#include <string_view>

#include "platform/atomic_file.h"
#include "util/os_error.h"

namespace tolv::git {
namespace {

using FilterList = Handle<git_filter_list, git_filter_list_free>;

// The blob's bytes as the working tree is to hold them at `git_path`.
GitStatus filtered_bytes(git_repository* repo, git_blob* blob, const std::string& git_path, Buf& bytes) {
  FilterList filters;
  if (auto loaded = check(git_filter_list_load(out(filters), repo, blob, git_path.c_str(), GIT_FILTER_TO_WORKTREE,
                                               GIT_FILTER_DEFAULT));
      !loaded) {
    return loaded;
  }
  // libgit2 leaves the list null when no filter applies to the path; the raw content is then
  // copied, so the result does not depend on the blob staying open.
  if (filters == nullptr) {
    const auto* raw = static_cast<const char*>(git_blob_rawcontent(blob));
    return check(git_buf_set(bytes.get(), raw, static_cast<std::size_t>(git_blob_rawsize(blob))));
  }
  return check(git_filter_list_apply_to_blob(bytes.get(), filters.get(), blob));
}

}  // namespace

GitResult<std::string> worktree_bytes_of_blob(git_repository* repo, const std::string& git_path, const git_oid& id) {
  Blob blob;
  if (auto found = check(git_blob_lookup(out(blob), repo, &id)); !found) return fail(found.error());
  Buf bytes;
  if (auto filtered = filtered_bytes(repo, blob.get(), git_path, bytes); !filtered) return fail(filtered.error());
  return bytes.str();
}

GitResult<struct stat> replace_worktree_file(git_repository* repo, const std::string& git_path, std::string_view bytes,
                                             std::uint32_t mode) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(GitError::generic("The repository has no working tree to write '" + git_path + "' in"));
  const std::filesystem::path file = std::filesystem::path(workdir) / git_path;
  if (auto written = platform::replace_file_atomically(file, bytes, platform::Survives::KilledWriter,
                                                         platform::Sweep::Skip);
      !written) {
    return fail(GitError::generic("Failed to write '" + git_path + "': " + os_error_text(written.error())));
  }
  struct stat info {};
  // Read only now, since the rename puts another inode at the path: stat data taken earlier would
  // describe the file that was replaced.
  if (::lstat(file.c_str(), &info) != 0) {
    return fail(GitError::generic("Failed to read '" + git_path + "' after writing it: " + os_error_text(errno)));
  }
  // A new file is made readable and writable as the umask allows; executable where readable.
  const bool executable = mode == GIT_FILEMODE_BLOB_EXECUTABLE;
  // Only the owner's execute bit is compared, so a file that already agrees with the mode gets no
  // chmod.
  if (executable != ((info.st_mode & S_IXUSR) != 0)) {
    const mode_t readable = info.st_mode & 0444;
    // The mask 07777 drops the file type bits. Each read bit moved down two places is the execute
    // bit of the same class: 0640 gives 0440 >> 2 = 0110 and so 0750, with nothing for others. The
    // other way, 0755 becomes 0644.
    const mode_t permissions = executable ? (info.st_mode & 07777) | (readable >> 2) : (info.st_mode & 07777) & ~0111;
    // The chmod changes the ctime, so the stat data is read again; the earlier values would make
    // the entry look changed.
    if (::chmod(file.c_str(), permissions) != 0 || ::lstat(file.c_str(), &info) != 0) {
      return fail(GitError::generic("Failed to set the mode of '" + git_path + "': " + os_error_text(errno)));
    }
  }
  return info;
}

GitResult<struct stat> write_blob_to_worktree(git_repository* repo, const std::string& git_path, const git_oid& id,
                                              std::uint32_t mode) {
  auto bytes = worktree_bytes_of_blob(repo, git_path, id);
  if (!bytes) return fail(bytes.error());
  return replace_worktree_file(repo, git_path, *bytes, mode);
}

// Fills the stat fields alone; path, id and mode stay the caller's. Wider values keep their low 32
// bits, so a size of 4294967301 is stored as 5.
void set_entry_stat(git_index_entry& entry, const struct stat& info) {
  entry.ctime.seconds = static_cast<std::int32_t>(info.st_ctim.tv_sec);
  entry.ctime.nanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  entry.mtime.seconds = static_cast<std::int32_t>(info.st_mtim.tv_sec);
  entry.mtime.nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  entry.dev = static_cast<std::uint32_t>(info.st_dev);
  entry.ino = static_cast<std::uint32_t>(info.st_ino);
  entry.uid = static_cast<std::uint32_t>(info.st_uid);
  entry.gid = static_cast<std::uint32_t>(info.st_gid);
  entry.file_size = static_cast<std::uint32_t>(info.st_size);
}

}  // namespace tolv::git
