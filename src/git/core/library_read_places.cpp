#include "git/core/library_read_places.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "git/core/config_includes.h"
#include "git/core/libgit2.h"
#include "util/regular_file.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLinkFileLimit = 4096;
constexpr int kIncludeDepthLimit = 10;   // git's and libgit2's
constexpr int kAlternateDepthLimit = 5;  // libgit2's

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

// The folders of libgit2's search path for `level`, in its order: split at each ":" that no "\"
// comes before, as libgit2 splits them.
std::vector<fs::path> search_folders(git_config_level_t level) {
  Buf search_path;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, search_path.get()) < 0) {
    git_error_clear();
    return {};
  }
  std::vector<fs::path> folders;
  const std::string_view text = search_path.view();
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && (text[at] != GIT_PATH_LIST_SEPARATOR || (at > start && text[at - 1] == '\\'))) continue;
    if (at > start) folders.emplace_back(std::string(text.substr(start, at - start)));
    start = at + 1;
  }
  return folders;
}

// The file libgit2 reads as `name` at `level`: in the first folder of the level's search path
// where an entry of that name exists (a link followed); none when there is none.
std::optional<fs::path> libgit2_level_file(git_config_level_t level, const char* name) {
  for (const fs::path& folder : search_folders(level)) {
    const fs::path file = folder / name;
    if (::access(file.c_str(), F_OK) == 0) return file;
  }
  return std::nullopt;
}

// The folder libgit2 expands a leading "~/" to: the first folder of its global search path that
// exists (the user's home); none when no folder there exists.
fs::path libgit2_global_folder() {
  for (const fs::path& folder : search_folders(GIT_CONFIG_LEVEL_GLOBAL)) {
    if (::access(folder.c_str(), F_OK) == 0) return folder;
  }
  return {};
}

// A file libgit2 names by config `value` as it finds the user's attributes and excludes files:
// "~/" from the global folder (its further slashes dropped), any other value as written, so a
// relative one from the process's folder; none for an empty value or "~/" without that folder.
std::optional<fs::path> configured_user_file(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (!value.starts_with("~/")) return fs::path(std::string(value));
  const fs::path global = libgit2_global_folder();
  if (global.empty()) return std::nullopt;
  value.remove_prefix(2);
  while (value.starts_with('/')) value.remove_prefix(1);
  return global / std::string(value);
}

// The config files beyond the repository's own that libgit2 reads for every repository (the
// user's, the system's), found where libgit2 finds them.
std::vector<fs::path> outer_configs() {
  std::vector<fs::path> configs;
  const std::pair<git_config_level_t, const char*> levels[] = {{GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig"},
                                                               {GIT_CONFIG_LEVEL_XDG, "config"},
                                                               {GIT_CONFIG_LEVEL_SYSTEM, "gitconfig"},
                                                               {GIT_CONFIG_LEVEL_PROGRAMDATA, "config"}};
  for (const auto& [level, name] : levels) {
    if (auto file = libgit2_level_file(level, name)) configs.push_back(std::move(*file));
  }
  return configs;
}

// Checks places for their type, naming the first special one as seen from the repository.
class PlaceCheck {
 public:
  explicit PlaceCheck(const fs::path& repo_path) : repo_path_(repo_path) {}

  // False when `place` is a FIFO, socket or device (the refusal is kept); true otherwise.
  bool passes(const fs::path& place) {
    if (found_) return false;
    auto checked = stat_regular_file(place);
    if (checked || !checked.error().is_special() || checked.error().is_folder()) return true;
    found_ = checked.error().text(shown(place, repo_path_));
    return false;
  }

  // The files `config` includes, and theirs in turn; `config` itself is checked already.
  void includes_of(const fs::path& config, int depth = 0) {
    if (found_ || depth >= kIncludeDepthLimit || !seen_.insert(config.lexically_normal()).second) return;
    auto text = read_whole_file(config);
    if (!text) return;
    for (const fs::path& included : config_include_paths(*text, config, libgit2_global_folder())) {
      if (!passes(included)) return;
      includes_of(included, depth + 1);
    }
  }

  // The alternates of `objects` (checked already), and theirs in turn.
  void alternates_of(const fs::path& objects, int depth = 0) {
    if (found_ || depth >= kAlternateDepthLimit) return;
    auto text = read_whole_file(objects / "info" / "alternates");
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty() && !found_) {
      const std::size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
      if (line.empty() || line.front() == '#') continue;
      const fs::path named(line);
      const fs::path other = named.is_absolute() ? named : objects / named;
      if (passes(other / "info" / "alternates")) alternates_of(other, depth + 1);
    }
  }

  // The user's attributes and excludes files that `core.attributesFile` and `core.excludesFile`
  // name, as libgit2 reads the repository's configs (every one of them checked already).
  void configured_user_files(const fs::path& repo_path) {
    if (found_) return;
    Repository repo;
    Config config;
    // Each handle is filled at the end of its own statement.
    if (git_repository_open_ext(out(repo), repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      git_error_clear();
      return;
    }
    if (git_repository_config_snapshot(out(config), repo.get()) < 0) {
      git_error_clear();
      return;
    }
    for (const char* key : {"core.attributesFile", "core.excludesFile"}) {
      const char* value = nullptr;
      if (git_config_get_string(&value, config.get(), key) < 0) {
        git_error_clear();
        continue;
      }
      const auto place = configured_user_file(value != nullptr ? value : "");
      if (place && !passes(*place)) return;
    }
  }

  std::optional<std::string> found() const { return found_; }

 private:
  const fs::path& repo_path_;
  std::optional<std::string> found_;
  std::set<fs::path> seen_;
};

// A folder that libgit2 takes for a Git directory: HEAD in it, objects and refs in its common
// folder. A HEAD that is a special file counts, so that it is refused rather than passed over.
bool looks_like_git_dir(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error) || !fs::exists(fs::symlink_status(folder / "HEAD", error))) return false;
  const fs::path common = linked_path(folder / "commondir", "", folder).value_or(folder);
  return fs::is_directory(common / "objects", error) && fs::is_directory(common / "refs", error);
}

}  // namespace

std::optional<std::string> special_library_read_place(const fs::path& repo_path) {
  ensure_libgit2();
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
  places.push_back(git_dir / "commondir");
  const fs::path common_dir = linked_path(git_dir / "commondir", "", git_dir).value_or(git_dir);
  for (const char* name : {"HEAD", "index", "config.worktree"}) places.push_back(git_dir / name);
  for (const char* name : {"config", "packed-refs", "info/exclude", "info/attributes", "objects/info/alternates"}) {
    places.push_back(common_dir / name);
  }
  const std::vector<fs::path> configs = outer_configs();
  places.insert(places.end(), configs.begin(), configs.end());
  // The user's ignore and attributes files, read when no setting names others.
  for (const char* name : {"ignore", "attributes"}) {
    if (auto file = libgit2_level_file(GIT_CONFIG_LEVEL_XDG, name)) places.push_back(std::move(*file));
  }

  PlaceCheck check(repo_path);
  for (const fs::path& place : places) {
    if (!check.passes(place)) return check.found();
  }
  for (const fs::path& config : {common_dir / "config", git_dir / "config.worktree"}) check.includes_of(config);
  for (const fs::path& config : configs) check.includes_of(config);
  check.alternates_of(common_dir / "objects");
  check.configured_user_files(repo_path);
  return check.found();
}

std::optional<std::string> special_repository_open_place(const fs::path& path) {
  std::error_code error;
  fs::path folder = fs::canonical(path, error);
  if (error) return std::nullopt;
  // libgit2 looks at "<folder>/.git", then at the folder itself, then at the parent's.
  for (;;) {
    const fs::path dot_git = folder / ".git";
    const fs::file_type dot_git_type = fs::symlink_status(dot_git, error).type();
    if (dot_git_type != fs::file_type::not_found && dot_git_type != fs::file_type::none) {
      const bool git_file = fs::is_regular_file(dot_git, error);
      if (git_file || looks_like_git_dir(dot_git) || special_entry_kind(fs::status(dot_git, error).type()) != nullptr) {
        return special_library_read_place(folder);
      }
    }
    if (looks_like_git_dir(folder)) {
      return special_library_read_place(folder.filename() == ".git" ? folder.parent_path() : folder);
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace tolv::git
