#include "git/core/stale_stat_entries.h"

#include <sys/stat.h>

#include <vector>

#include "git/core/libgit2.h"
#include "util/text_file.h"

namespace tolv::git {

void smudge_stale_stat_entries(const std::filesystem::path& repo_path, std::time_t since) {
  ensure_libgit2();
  Repository repo;
  Index index;
  // Each handle is filled at the end of its own statement.
  if (git_repository_open_ext(out(repo), repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return;
  }
  if (git_repository_workdir(repo.get()) == nullptr) return;
  if (git_repository_index(out(index), repo.get()) < 0) {
    git_error_clear();
    return;
  }
  const std::filesystem::path workdir = git_repository_workdir(repo.get());
  // The file system's clock may lag the one read at the start by a tick.
  const std::int64_t from = static_cast<std::int64_t>(since) - 1;
  std::vector<git_index_entry> smudged;
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry == nullptr || git_index_entry_stage(entry) != 0 || entry->mtime.seconds < from) continue;
    if ((entry->mode & 0170000) != 0100000 || entry->file_size == 0) continue;
    struct stat found {};
    const std::filesystem::path file = workdir / entry->path;
    if (::lstat(file.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
    // Only an entry git would trust can hide a change.
    if (static_cast<std::uint32_t>(found.st_size) != entry->file_size || found.st_mtime != entry->mtime.seconds) continue;
    auto content = read_whole_file(file);
    git_oid id;
    if (content && git_odb_hash(&id, content->data(), content->size(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&id, &entry->id)) {
      continue;
    }
    git_index_entry changed = *entry;
    changed.file_size = 0;
    changed.mtime = {0, 0};
    changed.ctime = {0, 0};
    smudged.push_back(changed);
  }
  if (smudged.empty()) return;
  for (const git_index_entry& entry : smudged) {
    if (git_index_add(index.get(), &entry) < 0) {
      git_error_clear();
      return;
    }
  }
  if (git_index_write(index.get()) < 0) git_error_clear();
}

}  // namespace tolv::git
