#include "files/ignore_rule_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "git/core/libgit2.h"
#include "platform/unique_fd.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

bool path_absent(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A missing file holds no rule; one that cannot be read may hold some.
bool ignore_file_may_hold_rules(const fs::path& path) {
  if (path_absent(path)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return true;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return true;
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return ignore_text_has_rules(text);
}

// The user's excludes file as libgit2 finds it: `core.excludesfile`, else "ignore" in the first
// folder of the XDG search path that has one.
bool user_excludes_may_hold_rules(git_repository* repo) {
  git::Config config;
  if (git_repository_config_snapshot(git::out(config), repo) < 0) return true;
  git_config_entry* raw_entry = nullptr;
  const int found = git_config_get_entry(&raw_entry, config.get(), "core.excludesfile");
  git::ConfigEntry entry(raw_entry);
  if (found == 0) {
    const char* value = entry->value;
    if (value == nullptr || value[0] != '/') return true;
    return ignore_file_may_hold_rules(value);
  }
  if (found != GIT_ENOTFOUND) return true;

  git::Buf search_path;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, search_path.get()) < 0) return true;
  const std::string_view folders = search_path.view();
  if (folders.find('\\') != std::string_view::npos) return true;
  std::size_t from = 0;
  while (from <= folders.size()) {
    std::size_t end = folders.find(GIT_PATH_LIST_SEPARATOR, from);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(from, end - from);
    from = end + 1;
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / "ignore";
    if (::access(candidate.c_str(), F_OK) == 0) return ignore_file_may_hold_rules(candidate);
  }
  return false;
}

}  // namespace

bool ignore_text_has_rules(std::string_view text) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    const bool blank = line.empty() || (line == "\r" && feed != std::string_view::npos);
    if (!blank && line.front() != '#') return true;
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return false;
}

bool folder_has_ignore_file(const fs::path& folder) { return !path_absent(folder / ".gitignore"); }

bool repository_wide_ignore_rules_possible(git_repository* repo, const fs::path& root) {
  const char* workdir = git_repository_workdir(repo);
  std::error_code error;
  if (workdir == nullptr || !fs::equivalent(workdir, root, error) || error) return true;
  git::Buf info;
  if (git_repository_item_path(info.get(), repo, GIT_REPOSITORY_ITEM_INFO) < 0) return true;
  if (ignore_file_may_hold_rules(fs::path(info.str()) / "exclude")) return true;
  return user_excludes_may_hold_rules(repo);
}

}  // namespace tolv
