// Built alone (no unity unit, no precompiled header): it defines libc's `mkdir`, which the system
// headers must declare as the plain function.
#include "platform/creation_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace tolv::platform {

namespace fs = std::filesystem;

struct CreationModes::Entry {
  std::vector<fs::path> folders;
  SharedPermission shared;
};

namespace {

constexpr SharedPermission kGroup = 0660;
constexpr SharedPermission kEverybody = 0664;

struct Registry {
  std::mutex mutex;
  std::vector<CreationModes::Entry*> entries;
  std::atomic<int> shared_count{0};  // of those whose setting is other than the umask
};

// How many registrations hold. Set before any code runs and reached only through the atomic
// builtins: the stand-in of `mkdir` reads it outside the sanitizers' instrumentation (see there).
constinit int registration_count = 0;

Registry& registry() {
  static Registry all;
  return all;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end();
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// git's boolean words and numbers; nullopt where git finds no boolean.
std::optional<bool> config_bool(std::string_view text) {
  const std::string word = lowered(text);
  if (word == "true" || word == "yes" || word == "on") return true;
  if (word.empty() || word == "false" || word == "no" || word == "off") return false;
  char* end = nullptr;
  const long number = std::strtol(word.c_str(), &end, 0);
  if (end == word.c_str() || *end != '\0') return std::nullopt;
  return number != 0;
}

struct Holder {
  fs::path folder;
  SharedPermission shared;
};

// The registered Git folder holding `path` (canonical) and its setting; nullopt for none.
std::optional<Holder> holder_of(const fs::path& path) {
  auto& all = registry();
  std::lock_guard held(all.mutex);
  for (const auto* entry : all.entries) {
    for (const auto& folder : entry->folders) {
      if (inside(path, folder)) return Holder{folder, entry->shared};
    }
  }
  return std::nullopt;
}

// `path` with its folder as the system names it; empty where that folder cannot be resolved.
fs::path canonical_name(const char* path) {
  const fs::path named(path);
  const fs::path folder = named.has_parent_path() ? named.parent_path() : fs::path(".");
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return {};
  return fs::path(resolved) / named.filename();
}

// The files git writes without a lock and leaves under the umask alone (`write_file_buf`),
// which libgit2 writes through one.
bool is_plain_state_file(const fs::path& relative) {
  static const std::set<std::string> names = {"FETCH_HEAD", "MERGE_HEAD", "MERGE_MSG",     "MERGE_MODE",
                                              "SQUASH_MSG", "AUTO_MERGE", "COMMIT_EDITMSG"};
  return names.contains(relative.string());
}

// What git does with a file it made at `relative` in its Git folder: its lock files (references,
// the index, state files it writes as references) take the shared setting, and so do objects, packs
// and reflogs, created or appended to; a configuration file's lock takes the mode that file has.
enum class FileRule { AsMade, Shared, ConfigurationsMode };

FileRule file_rule(const fs::path& relative) {
  const std::string first = relative.begin() != relative.end() ? relative.begin()->string() : std::string();
  if (first == "objects" || first == "logs") return FileRule::Shared;
  if (relative.extension() != ".lock") return FileRule::AsMade;
  const fs::path target = relative.parent_path() / relative.stem();
  const std::string name = target.filename().string();
  if (name == "config" || name == "config.worktree") return FileRule::ConfigurationsMode;
  if (is_plain_state_file(target)) return FileRule::AsMade;
  return FileRule::Shared;
}

}  // namespace

std::optional<SharedPermission> parse_shared_permission(std::string_view text) {
  const std::string value(text);
  if (value == "umask") return 0;
  if (value == "group") return kGroup;
  if (value == "all" || value == "world" || value == "everybody") return kEverybody;
  char* end = nullptr;
  const long mode = std::strtol(value.c_str(), &end, 8);
  if (*end != '\0') {
    auto flag = config_bool(value);
    if (!flag) return std::nullopt;
    return *flag ? kGroup : 0;
  }
  switch (mode) {
    case 0:
      return 0;
    case 1:
      return kGroup;
    case 2:
      return kEverybody;
    default:
      break;
  }
  if ((mode & 0600) != 0600) return std::nullopt;
  return -static_cast<SharedPermission>(mode & 0666);
}

mode_t shared_mode(mode_t mode, SharedPermission shared, bool folder) {
  if (shared == 0) return mode;
  mode_t tweak = static_cast<mode_t>(shared < 0 ? -shared : shared);
  if ((mode & S_IWUSR) == 0) tweak &= ~0222U;
  if ((mode & S_IXUSR) != 0) tweak |= (tweak & 0444) >> 2;
  mode_t result = shared < 0 ? ((mode & ~0777U) | tweak) : (mode | tweak);
  if (folder) result |= ((result & 0444) >> 2) | S_ISGID;
  return result;
}

CreationModes::CreationModes(std::vector<fs::path> folders, SharedPermission shared)
    : entry_(std::make_unique<Entry>(Entry{std::move(folders), shared})) {
  auto& all = registry();
  std::lock_guard held(all.mutex);
  all.entries.push_back(entry_.get());
  __atomic_fetch_add(&registration_count, 1, __ATOMIC_SEQ_CST);
  if (entry_->shared != 0) all.shared_count.fetch_add(1);
}

CreationModes::~CreationModes() {
  auto& all = registry();
  std::lock_guard held(all.mutex);
  std::erase(all.entries, entry_.get());
  __atomic_fetch_sub(&registration_count, 1, __ATOMIC_SEQ_CST);
  if (entry_->shared != 0) all.shared_count.fetch_sub(1);
}

bool creation_modes_registered() { return __atomic_load_n(&registration_count, __ATOMIC_SEQ_CST) > 0; }

namespace {

// Where every registered folder keeps the umask, only a configuration's lock is given a mode; a
// name that cannot be one (the files a checkout writes among them) is let be without resolving it.
bool may_be_configurations_lock(const char* name) {
  const std::string_view text(name);
  return text.ends_with("config.lock") || text.ends_with("config.worktree.lock");
}

}  // namespace

void give_created_file_its_mode(int file, const char* name) {
  if (registry().shared_count.load() == 0 && !may_be_configurations_lock(name)) return;
  const int saved = errno;
  const fs::path path = canonical_name(name);
  const auto holder = path.empty() ? std::nullopt : holder_of(path);
  struct stat status {};
  if (holder && ::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
    mode_t wanted = status.st_mode;
    switch (file_rule(path.lexically_relative(holder->folder))) {
      case FileRule::AsMade:
        break;
      case FileRule::Shared:
        wanted = shared_mode(status.st_mode, holder->shared, false);
        break;
      case FileRule::ConfigurationsMode: {
        struct stat configuration {};
        const fs::path target = path.parent_path() / path.stem();
        wanted = ::stat(target.c_str(), &configuration) == 0 ? configuration.st_mode
                                                              : shared_mode(status.st_mode, holder->shared, false);
        break;
      }
    }
    if ((wanted & 07777) != (status.st_mode & 07777)) (void)::fchmod(file, wanted & 07777);
  }
  errno = saved;
}

void give_created_folder_its_mode(const char* path) {
  // Under the umask's setting a folder keeps the mode it was made with.
  if (registry().shared_count.load() == 0) return;
  const int saved = errno;
  char resolved[PATH_MAX];
  struct stat status {};
  if (::realpath(path, resolved) != nullptr) {
    const auto holder = holder_of(resolved);
    if (holder && holder->shared != 0 && ::stat(resolved, &status) == 0 && S_ISDIR(status.st_mode)) {
      const mode_t wanted = shared_mode(status.st_mode, holder->shared, true);
      if ((wanted & 07777) != (status.st_mode & 07777)) (void)::chmod(resolved, wanted & 07777);
    }
  }
  errno = saved;
}

}  // namespace tolv::platform

// libgit2 makes its folders through libc's `mkdir`, which this definition stands in for in the
// whole process: a folder made in a registered Git folder gets git's mode.
// A sanitizer's runtime makes the folder of its reports through `mkdir` while it sets itself up,
// before any instrumented code may run: so this one is not instrumented, and calls nothing that is
// until a registration holds.
extern "C" __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined)) int mkdir(
    const char* path, mode_t mode) noexcept {
  const int made = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
  if (made == 0 && __atomic_load_n(&tolv::platform::registration_count, __ATOMIC_SEQ_CST) > 0) {
    tolv::platform::give_created_folder_its_mode(path);
  }
  return made;
}
