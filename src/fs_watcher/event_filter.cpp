/*
 * Judges paths by their components and text alone, without touching the disk. A changed path is
 * first cut down to the part below its innermost root, so that folder names above the root cannot
 * make it ignored. The same ignore patterns then serve twice: folder_worth_watching decides where
 * watches are placed, and change_passes_filter decides which changes go on.
 */
#include "fs_watcher/event_filter.h"

#include <algorithm>
#include <array>

#include "json/encode.h"
#include "util/lossy_utf8.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Compares whole names and folds ASCII letters only: "Build" matches the pattern "build", "build2"
// does not. A name that is not valid UTF-8 is never ignored.
bool is_ignored_name(const std::string& component, const std::vector<std::string>& ignore_patterns) {
  if (!is_valid_utf8(component)) return false;
  const std::string folded = ascii_lowercase(component);
  return std::any_of(ignore_patterns.begin(), ignore_patterns.end(),
                     [&](const std::string& pattern) { return folded == ascii_lowercase(pattern); });
}

std::size_t component_count(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// The rest as text, with backslashes turned into slashes.
std::string rest_text(const fs::path& rest) {
  std::string text = lossy_utf8(rest.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The part after ".git/" when the rest lies in Git's folder.
std::optional<std::string_view> git_name_of(std::string_view text) {
  if (text.size() > 4 && text.substr(0, 5) == ".git/") return text.substr(5);
  // Covers a repository nested below the root: "libs/a/.git/HEAD" gives "HEAD".
  auto inner = text.find("/.git/");
  if (inner != std::string_view::npos) return text.substr(inner + 6);
  return std::nullopt;
}

}  // namespace

// Comparing components rather than characters keeps "/a/bc" out of the root "/a/b". A path equal
// to its root gives an empty rest, not nullopt.
std::optional<fs::path> path_below(const fs::path& root, const fs::path& path) {
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (root_end != root.end()) return std::nullopt;
  fs::path rest;
  for (; path_at != path.end(); ++path_at) rest /= *path_at;
  return rest;
}

fs::path rest_below_deepest_root(const fs::path& path, const WatchedRoots* roots, const fs::path& creation_root) {
  std::optional<fs::path> best;
  auto consider = [&](const fs::path& root) {
    auto rest = path_below(root, path);
    // The shortest rest belongs to the deepest root: for "/p/sub/x.txt", root "/p" leaves two
    // components and "/p/sub" leaves one, so "x.txt" wins.
    if (rest && (!best || component_count(*rest) < component_count(*best))) best = std::move(rest);
  };
  if (roots) {
    for (const auto& root : *roots) consider(root);
  }
  // Still gives a rest when the set lacks the root, as in start_watching, which places the watch
  // before it inserts the root.
  consider(creation_root);
  return best ? *best : path;
}

std::optional<fs::path> deepest_root_of(const fs::path& path, const WatchedRoots& roots) {
  std::optional<fs::path> best;
  for (const auto& root : roots) {
    if (!path_below(root, path)) continue;
    if (!best || component_count(root) > component_count(*best)) best = root;
  }
  return best;
}

bool is_reported_git_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kExact{"HEAD",       "index",       "index.lock",    "ORIG_HEAD",
                                                          "MERGE_HEAD", "packed-refs", "COMMIT_EDITMSG"};
  // Needs the slash: "refs/heads/main" passes, a bare "refs" does not.
  if (name.substr(0, 5) == "refs/") return true;
  return std::find(kExact.begin(), kExact.end(), name) != kExact.end();
}

bool change_passes_filter(const fs::path& rest, const std::vector<std::string>& ignore_patterns) {
  std::string text = rest_text(rest);
  // Must come before the ignore patterns, since ".git" is itself one of the default patterns.
  // ".git/HEAD" passes here, while ".git/config" falls through to the patterns and is rejected by
  // them.
  if (auto git_name = git_name_of(text); git_name && is_reported_git_name(*git_name)) return true;
  return std::none_of(rest.begin(), rest.end(),
                      [&](const fs::path& component) { return is_ignored_name(component.native(), ignore_patterns); });
}

bool folder_worth_watching(const fs::path& relative, const std::vector<std::string>& ignore_patterns) {
  bool inside_git = false;
  std::size_t depth_in_git = 0;
  for (const auto& component : relative) {
    const std::string& name = component.native();
    if (inside_git) {
      ++depth_in_git;
      // ".git/objects" stops here, ".git/refs/heads" goes on. ".git" itself is accepted, and a
      // watch on it covers files directly inside, such as HEAD and index.
      if (depth_in_git == 1 && name != "refs") return false;
      continue;  // everything below .git/refs is reported
    }
    // Tested before the ignore patterns, which would otherwise reject ".git" by default.
    if (name == ".git") {
      inside_git = true;
      continue;
    }
    if (is_ignored_name(name, ignore_patterns)) return false;
  }
  // Also reached for an empty path, so the root itself is accepted.
  return true;
}

ChangeType change_type_of(platform::FsChangeKind kind) {
  switch (kind) {
    case platform::FsChangeKind::Created: return ChangeType::Created;
    case platform::FsChangeKind::Modified: return ChangeType::Modified;
    case platform::FsChangeKind::Removed: return ChangeType::Deleted;
    case platform::FsChangeKind::Renamed: return ChangeType::Renamed;
    // These kinds are not dropped; they travel on as Unknown.
    case platform::FsChangeKind::Accessed:
    case platform::FsChangeKind::Other: break;
  }
  return ChangeType::Unknown;
}

}  // namespace tolv
