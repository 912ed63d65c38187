/*
 * Boils ignore files down to the literal ends of their rules, against which a path can be compared
 * cheaply. The repository-wide sources are gathered first, and folders add their own file to the
 * same kind of set. A set only grows: ends are appended, and once a source is unreadable or a rule
 * has no literal end, a flag makes the answer "may be ignored" for good.
 */
#include "files/ignore_rule_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "git/core/libgit2.h"
#include "util/regular_file.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// lstat makes a dangling link count as present. Other errors, such as a denied permission, also
// count as present, so the source ends up unknown instead of empty.
bool path_absent(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A missing file holds no rule; one that cannot be read may hold any.
void add_ignore_file(IgnoreRuleEnds& ends, const fs::path& path) {
  if (path_absent(path)) return;
  auto file = RegularFile::open(path);
  if (!file) return ends.add_unknown();
  auto text = read_up_to(*file, std::numeric_limits<std::uint64_t>::max());
  if (!text) return ends.add_unknown();
  ends.add_rules(*text);
}

// The user's excludes file as libgit2 finds it: `core.excludesfile`, else "ignore" in the first
// folder of the XDG search path that has one.
void add_user_excludes(IgnoreRuleEnds& ends, git_repository* repo) {
  git::Config config;
  if (git_repository_config_snapshot(git::out(config), repo) < 0) return ends.add_unknown();
  git_config_entry* raw_entry = nullptr;
  const int found = git_config_get_entry(&raw_entry, config.get(), "core.excludesfile");
  // Takes ownership before `found` is examined, so the entry is freed on each return.
  git::ConfigEntry entry(raw_entry);
  if (found == 0) {
    const char* value = entry->value;
    // Relative and "~/" values are not resolved here; they make the source unknown.
    if (value == nullptr || value[0] != '/') return ends.add_unknown();
    return add_ignore_file(ends, value);
  }
  if (found != GIT_ENOTFOUND) return ends.add_unknown();

  git::Buf search_path;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, search_path.get()) < 0) {
    return ends.add_unknown();
  }
  const std::string_view folders = search_path.view();
  // The split below knows no escapes, so a list with a backslash is not interpreted.
  if (folders.find('\\') != std::string_view::npos) return ends.add_unknown();
  std::size_t from = 0;
  // For "/a::/b" this tries "/a", skips the empty piece, tries "/b", then stops with `from` at 7,
  // past the size of 6.
  while (from <= folders.size()) {
    std::size_t end = folders.find(GIT_PATH_LIST_SEPARATOR, from);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(from, end - from);
    from = end + 1;
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / "ignore";
    if (::access(candidate.c_str(), F_OK) == 0) return add_ignore_file(ends, candidate);
  }
}

}  // namespace

void IgnoreRuleEnds::add_rules(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // libgit2 skips a UTF-8 byte order mark
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view rule = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    // Comments and rules that keep paths ignore nothing.
    if (rule.empty() || rule.front() == '#' || rule.front() == '!') continue;
    while (!rule.empty() && std::string_view(" \t\r\v\f/").find(rule.back()) != std::string_view::npos) {
      rule.remove_suffix(1);
    }
    const std::size_t wildcard = rule.find_last_of("*?[]\\");
    std::string_view end = wildcard == std::string_view::npos ? rule : rule.substr(wildcard + 1);
    while (!end.empty() && end.front() == '/') end.remove_prefix(1);
    if (end.empty()) {
      any_ = true;
    } else {
      ends_.push_back(ascii_lowercase(end));
    }
  }
}

// Compares plain suffixes, ignoring ASCII case and folder boundaries, so the end "build" also
// matches "src/rebuild". It does not match "build/a.o": a walk has to test the folder itself
// before its contents.
bool IgnoreRuleEnds::may_ignore(std::string_view path) const {
  if (any_) return true;
  for (const std::string& end : ends_) {
    if (end.size() > path.size()) continue;
    const std::string_view tail = path.substr(path.size() - end.size());
    bool same = true;
    for (std::size_t i = 0; i < end.size() && same; ++i) same = ascii_lowercase(tail[i]) == end[i];
    if (same) return true;
  }
  return false;
}

bool folder_has_ignore_file(const fs::path& folder) { return !path_absent(folder / ".gitignore"); }

void add_folder_ignore_file(IgnoreRuleEnds& ends, const fs::path& folder) { add_ignore_file(ends, folder / ".gitignore"); }

IgnoreRuleEnds repository_wide_ignore_rules(git_repository* repo, const fs::path& root) {
  IgnoreRuleEnds ends;
  const char* workdir = git_repository_workdir(repo);
  std::error_code error;
  // Compares the folders themselves, not their spelling, so a link to the same place passes. A
  // bare repository has no working folder.
  if (workdir == nullptr || !fs::equivalent(workdir, root, error) || error) {
    ends.add_unknown();
    return ends;
  }
  git::Buf info;
  if (git_repository_item_path(info.get(), repo, GIT_REPOSITORY_ITEM_INFO) < 0) {
    ends.add_unknown();
    return ends;
  }
  add_ignore_file(ends, fs::path(info.str()) / "exclude");
  add_user_excludes(ends, repo);
  return ends;
}

}  // namespace tolv
