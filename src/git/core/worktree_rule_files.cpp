#include "git/core/worktree_rule_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "concurrency/parallel_indexes.h"
#include "git/core/libgit2.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

bool is_rule_file(const char* name) {
  return std::strcmp(name, ".gitignore") == 0 || std::strcmp(name, ".gitattributes") == 0;
}

// Owns one open folder's listing.
class Listing {
 public:
  explicit Listing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (dir_ == nullptr && fd >= 0) ::close(fd);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

struct Entry {
  std::string name;
  unsigned char type;
};

// What one folder's listing found: its first special rule file, and its folders to enter.
struct FolderLook {
  std::optional<std::string> special;
  std::vector<std::string> folders;  // relative to the top, each ending with "/"
};

// Lists the folder `relative` (empty: the top) below the open top folder `top`.
FolderLook look_at(int top, const std::string& relative) {
  FolderLook look;
  const int fd = ::openat(top, relative.empty() ? "." : relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Listing listing(fd);
  if (listing.get() == nullptr) return look;
  const int dir_fd = ::dirfd(listing.get());
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // A nested repository's files are its own.
    if (std::strcmp(name, ".git") == 0 && !relative.empty()) return look;
    entries.push_back({name, entry->d_type});
  }
  for (const Entry& entry : entries) {
    unsigned char type = entry.type;
    // The top's own are checked with the other files libgit2 reads (library_read_places.h).
    const bool rule = !relative.empty() && is_rule_file(entry.name.c_str());
    if (type == DT_UNKNOWN || (rule && type == DT_LNK)) {
      // A link is followed for a rule file (libgit2 opens the target), never for a folder.
      struct stat found {};
      if (::fstatat(dir_fd, entry.name.c_str(), &found, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = IFTODT(found.st_mode);
    }
    if (rule && type != DT_DIR && !look.special) {
      if (const char* kind = special_file_kind(DTTOIF(type))) look.special = FileOpenError{0, kind}.text(relative + entry.name);
    }
    if (type == DT_DIR && entry.name != ".git") look.folders.push_back(relative + entry.name + "/");
  }
  return look;
}

}  // namespace

std::optional<std::string> special_worktree_rule_file(const fs::path& workdir) {
  const int top = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::nullopt;
  struct CloseTop {
    int fd;
    ~CloseTop() { ::close(fd); }
  } close_top{top};
  // Level by level, the folders of a level listed over threads.
  std::vector<std::string> level{""};
  while (!level.empty()) {
    std::vector<FolderLook> looks(level.size());
    for_each_index_parallel(level.size(), parallel_worker_count(),
                            [&](std::size_t, std::size_t index) { looks[index] = look_at(top, level[index]); });
    std::vector<std::string> next;
    for (FolderLook& look : looks) {
      if (look.special) return std::move(look.special);
      for (std::string& folder : look.folders) next.push_back(std::move(folder));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

namespace {

// The first FIFO, socket or device below `folder` (links followed), named from `shown_from`.
std::optional<std::string> special_entry_below(const fs::path& folder, const fs::path& shown_from) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code type_error;
    fs::file_type type = it->symlink_status(type_error).type();
    if (type == fs::file_type::symlink) type = fs::status(it->path(), type_error).type();
    if (const char* kind = special_entry_kind(type)) {
      return FileOpenError{0, kind}.text(it->path().lexically_relative(shown_from).string());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> special_git_dir_write_place(const fs::path& repo_path) {
  ensure_libgit2();
  Repository repo;
  if (git_repository_open_ext(out(repo), repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const fs::path git_dir = git_repository_path(repo.get());
  const fs::path common_dir = git_repository_commondir(repo.get());
  const fs::path shown_from = git_repository_workdir(repo.get()) != nullptr ? repo_path : git_dir;
  for (const char* name : {"ORIG_HEAD", "MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "FETCH_HEAD", "CHERRY_PICK_HEAD",
                           "REVERT_HEAD", "SQUASH_MSG"}) {
    std::error_code error;
    if (const char* kind = special_entry_kind(fs::status(git_dir / name, error).type())) {
      return FileOpenError{0, kind}.text((git_dir / name).lexically_relative(shown_from).string());
    }
  }
  for (const fs::path& folder : {git_dir / "logs", common_dir / "logs", common_dir / "refs"}) {
    if (auto found = special_entry_below(folder, shown_from)) return found;
  }
  return std::nullopt;
}

}  // namespace tolv::git
