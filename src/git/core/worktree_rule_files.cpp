#include "git/core/worktree_rule_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "concurrency/parallel_indexes.h"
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

}  // namespace tolv::git
