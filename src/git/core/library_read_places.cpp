#include "git/core/library_read_places.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/regular_file.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLinkFileLimit = 4096;

// The path a one-line link file names after `prefix` ("gitdir: " in `.git`, nothing in
// `commondir`), relative to `base` when it is not absolute; none when the file is not readable.
std::optional<fs::path> linked_path(const fs::path& file, std::string_view prefix, const fs::path& base) {
  auto text = read_file_start(file, kLinkFileLimit);
  if (!text || text->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string named = text->substr(prefix.size());
  while (!named.empty() && (named.back() == '\n' || named.back() == '\r' || named.back() == ' ')) named.pop_back();
  if (named.empty()) return std::nullopt;
  const fs::path target(named);
  return target.is_absolute() ? target : base / target;
}

std::string shown(const fs::path& place, const fs::path& repo_path) {
  const fs::path normal = place.lexically_normal();
  const fs::path relative = normal.lexically_relative(repo_path);
  if (relative.empty() || *relative.begin() == "..") return normal.string();
  return relative.string();
}

// The user's own files that libgit2 reads for every repository.
void add_global_places(std::vector<fs::path>& places) {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path config_home;
  if (xdg != nullptr && *xdg != '\0') {
    config_home = fs::path(xdg) / "git";
  } else if (home != nullptr && *home != '\0') {
    config_home = fs::path(home) / ".config" / "git";
  }
  if (home != nullptr && *home != '\0') places.push_back(fs::path(home) / ".gitconfig");
  if (!config_home.empty()) {
    for (const char* name : {"config", "ignore", "attributes"}) places.push_back(config_home / name);
  }
}

}  // namespace

std::optional<std::string> special_library_read_place(const fs::path& repo_path) {
  std::vector<fs::path> places;
  const fs::path dot_git = repo_path / ".git";
  places.push_back(dot_git);
  fs::path git_dir = repo_path;
  std::error_code error;
  const fs::file_type dot_git_type = fs::status(dot_git, error).type();
  if (dot_git_type == fs::file_type::directory || dot_git_type == fs::file_type::regular) {
    for (const char* name : {".gitignore", ".gitattributes", ".gitmodules", ".mailmap"}) {
      places.push_back(repo_path / name);
    }
    git_dir = dot_git;
    if (dot_git_type == fs::file_type::regular) {
      if (auto linked = linked_path(dot_git, "gitdir: ", repo_path)) git_dir = *linked;
    }
  }
  const fs::path common_dir = linked_path(git_dir / "commondir", "", git_dir).value_or(git_dir);
  for (const char* name : {"HEAD", "index", "config.worktree"}) places.push_back(git_dir / name);
  for (const char* name : {"config", "packed-refs", "info/exclude", "info/attributes"}) {
    places.push_back(common_dir / name);
  }
  add_global_places(places);

  for (const fs::path& place : places) {
    auto found = stat_regular_file(place);
    if (!found && found.error().is_special() && !found.error().is_folder()) {
      return found.error().text(shown(place, repo_path));
    }
  }
  return std::nullopt;
}

}  // namespace tolv::git
