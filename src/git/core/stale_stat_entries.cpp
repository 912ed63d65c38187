#include "git/core/stale_stat_entries.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "concurrency/parallel_indexes.h"
#include "git/core/index_file_write.h"
#include "git/core/libgit2.h"
#include "platform/usable_cores.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFileType = 0170000;
constexpr unsigned kRegularFile = 0100000;
constexpr unsigned kLink = 0120000;

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether an attribute or a setting could give a file a filter, so that its content is hashed
// through libgit2's filters (whose attribute lookups cost a dozen file system calls a file) and
// not as it lies: a setting that converts line ends everywhere, an attributes file of the
// repository, the user or the system, or a ".gitattributes" file in the file's folder or above
// it, in the working tree or the index.
class FilterReach {
 public:
  FilterReach(git_repository* repo, const std::vector<std::string>& attribute_folders, fs::path workdir)
      : workdir_(std::move(workdir)), indexed_(attribute_folders.begin(), attribute_folders.end()) {
    everywhere_ = present(fs::path(git_repository_path(repo)) / "info" / "attributes") ||
                  present("/etc/gitattributes") || user_attributes_exist() || configured(repo);
  }

  bool may_filter(const std::string& entry_path) { return everywhere_ || reached(folder_of(entry_path)); }

 private:
  static bool user_attributes_exist() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
      if (present(fs::path(xdg) / "git" / "attributes")) return true;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' && present(fs::path(home) / ".config" / "git" / "attributes");
  }

  static bool configured(git_repository* repo) {
    Config config;
    if (git_repository_config_snapshot(out(config), repo) < 0) {
      git_error_clear();
      return true;
    }
    const char* value = nullptr;
    if (git_config_get_string(&value, config.get(), "core.attributesfile") == 0) return true;
    git_error_clear();
    int autocrlf = 0;
    if (git_config_get_bool(&autocrlf, config.get(), "core.autocrlf") == 0) return autocrlf != 0;
    const bool set = git_config_get_string(&value, config.get(), "core.autocrlf") == 0;
    git_error_clear();
    return set;  // "input", or a value libgit2 reads as it likes
  }

  bool reached(const std::string& folder) {
    if (auto known = folders_.find(folder); known != folders_.end()) return known->second;
    const bool here = indexed_.count(folder) != 0 ||
                      present(workdir_ / (folder.empty() ? ".gitattributes" : folder + "/.gitattributes"));
    const bool found = here || (!folder.empty() && reached(folder_of(folder)));
    folders_.emplace(folder, found);
    return found;
  }

  fs::path workdir_;
  bool everywhere_ = false;
  std::unordered_set<std::string> indexed_;
  std::unordered_map<std::string, bool> folders_;
};

// Racy entries whose content is read on one thread at a time.
constexpr std::size_t kEntriesPerJob = 256;

// The id git would store for the entry's file now, with no filter; none when it cannot be read.
std::optional<git_oid> raw_content_id(std::uint32_t mode, const fs::path& file) {
  git_oid id{};
  if ((mode & kFileType) == kLink) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return std::nullopt;
    if (git_odb_hash(&id, target.data(), static_cast<std::size_t>(length), GIT_OBJECT_BLOB) < 0) return std::nullopt;
    return id;
  }
  auto content = read_whole_file(file);
  if (!content || git_odb_hash(&id, content->data(), content->size(), GIT_OBJECT_BLOB) < 0) return std::nullopt;
  return id;
}

// Whether the entry's content is hashed through libgit2's filters: a file an attribute or setting
// could filter (never a link).
bool entry_type_filtered(unsigned type, FilterReach& reach, const char* path) {
  return type != kLink && reach.may_filter(path);
}

}  // namespace

void mark_racy_check_done(git_index* index) {
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const_cast<git_index_entry*>(git_index_get_byindex(index, i))->flags_extended |= GIT_INDEX_ENTRY_UPTODATE;
  }
}

namespace {

// A file or link entry of stage 0 dated from the index's own second on: git reads its file again
// before it trusts its stat data.
bool may_be_racy(const git_index_entry& entry, std::int64_t index_seconds) {
  const unsigned type = entry.mode & kFileType;
  if (git_index_entry_stage(&entry) != 0 || (type != kRegularFile && type != kLink)) return false;
  return entry.mtime.seconds >= index_seconds;
}

}  // namespace

EntriesAtStart::EntriesAtStart(git_index* index, std::int64_t index_seconds) {
  if (index_seconds == 0) return;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (!may_be_racy(*entry, index_seconds)) continue;
    Kept kept{entry->path, *entry};
    kept.data.path = nullptr;
    entries_.push_back(std::move(kept));
  }
  std::sort(entries_.begin(), entries_.end(), [](const Kept& a, const Kept& b) { return a.path < b.path; });
}

bool EntriesAtStart::kept(const git_index_entry& entry) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(entry.path),
                                      [](const Kept& kept, std::string_view path) { return kept.path < path; });
  if (found == entries_.end() || found->path != entry.path) return false;
  const git_index_entry& was = found->data;
  return was.mode == entry.mode && git_oid_equal(&was.id, &entry.id) && was.file_size == entry.file_size &&
         was.mtime.seconds == entry.mtime.seconds && was.mtime.nanoseconds == entry.mtime.nanoseconds &&
         was.ctime.seconds == entry.ctime.seconds && was.ctime.nanoseconds == entry.ctime.nanoseconds &&
         was.dev == entry.dev && was.ino == entry.ino && was.uid == entry.uid && was.gid == entry.gid;
}

RacyEntries racy_entries(git_index* index, std::int64_t index_seconds, const EntriesAtStart* start) {
  RacyEntries racy;
  if (index_seconds == 0) return racy;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (!may_be_racy(*entry, index_seconds)) continue;
    if (start != nullptr && !start->kept(*entry)) continue;
    racy.entries.push_back({entry->path, entry->mode, entry->id, entry->file_size, entry->mtime.seconds});
  }
  if (racy.entries.empty()) return racy;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = git_index_get_byindex(index, i)->path;
    if (path == ".gitattributes" || path.ends_with("/.gitattributes")) racy.attribute_folders.push_back(folder_of(std::string(path)));
  }
  return racy;
}

RacyCheck smudge_racy_entries(const fs::path& repo_path, const fs::path& index_file, const RacyEntries& racy_entries) {
  RacyCheck check;
  if (racy_entries.entries.empty()) return check;
  ensure_libgit2();
  Repository repo;
  if (git_repository_open_ext(out(repo), repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return check;
  }
  if (git_repository_workdir(repo.get()) == nullptr) return check;
  const fs::path workdir = git_repository_workdir(repo.get());
  FilterReach reach(repo.get(), racy_entries.attribute_folders, workdir);
  struct Racy {
    const RacyEntries::Entry* entry;
    bool filtered;
    std::optional<git_oid> id;
  };
  std::vector<Racy> racy;
  for (const RacyEntries::Entry& entry : racy_entries.entries) {
    const unsigned type = entry.mode & kFileType;
    struct stat found {};
    const fs::path file = workdir / entry.path;
    if (::lstat(file.c_str(), &found) != 0) continue;
    // A file that no longer matches the entry's stat data shows as changed anyway. Whole seconds,
    // as git compares them: a rewrite within the entry's second matches it.
    const bool same_type = type == kLink ? S_ISLNK(found.st_mode) : S_ISREG(found.st_mode);
    if (!same_type || static_cast<std::uint32_t>(found.st_size) != entry.file_size ||
        found.st_mtim.tv_sec != entry.mtime_seconds) {
      continue;
    }
    racy.push_back({&entry, entry_type_filtered(type, reach, entry.path.c_str()), std::nullopt});
  }
  check.racy = check.hashed = racy.size();
  if (racy.empty()) return check;
  // Files as they lie are read over threads; through the filters on this handle alone, since
  // libgit2's attribute cache is the repository's.
  const std::size_t jobs = (racy.size() + kEntriesPerJob - 1) / kEntriesPerJob;
  for_each_index_parallel(jobs, platform::usable_core_count(), [&](std::size_t, std::size_t job) {
    for (std::size_t at = job * kEntriesPerJob; at < racy.size() && at < (job + 1) * kEntriesPerJob; ++at) {
      if (!racy[at].filtered) racy[at].id = raw_content_id(racy[at].entry->mode, workdir / racy[at].entry->path);
    }
  });
  // The index is read only where its attribute files are looked at, or an entry is smudged.
  Index index;
  const auto open_index = [&]() -> bool {
    if (index) return true;
    if (git_index_open(out(index), index_file.c_str()) < 0) {
      git_error_clear();
      return false;
    }
    git_repository_set_index(repo.get(), index.get());
    return true;
  };
  std::vector<const RacyEntries::Entry*> smudged;
  for (Racy& one : racy) {
    if (one.filtered) {
      git_oid id{};
      const fs::path file = workdir / one.entry->path;
      if (open_index() &&
          git_repository_hashfile(&id, repo.get(), file.c_str(), GIT_OBJECT_BLOB, one.entry->path.c_str()) == 0) {
        one.id = id;
      } else {
        git_error_clear();
      }
    }
    if (one.id && git_oid_equal(&*one.id, &one.entry->id)) continue;
    smudged.push_back(one.entry);
  }
  check.smudged = smudged.size();
  if (smudged.empty() || !open_index()) return check;
  for (const RacyEntries::Entry* entry : smudged) {
    const git_index_entry* in_index = git_index_get_bypath(index.get(), entry->path.c_str(), 0);
    if (in_index == nullptr || !git_oid_equal(&in_index->id, &entry->id)) continue;
    git_index_entry changed = *in_index;
    changed.file_size = 0;
    if (git_index_add(index.get(), &changed) < 0) {
      git_error_clear();
      return check;
    }
  }
  mark_racy_check_done(index.get());
  [[maybe_unused]] auto written = write_index_file(index.get());
  return check;
}

}  // namespace tolv::git
