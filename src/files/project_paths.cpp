/*
 * Path arithmetic and the guards built on it. join_to_root works on text and may produce a path
 * outside the root; the two guards then decide by resolving paths on disk and comparing names one
 * by one. They refuse when no root is set or the root cannot be resolved.
 */
#include "files/project_paths.h"

#include <optional>
#include <system_error>

#include "util/lossy_utf8.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    // A trailing slash yields an empty last part; dropping it makes "/a/b/" and "/a/b" both give
    // "/", "a", "b".
    if (!part.empty()) names.push_back(part.native());
  }
  return names;
}

bool is_ordinary_name(const std::string& name) { return name != "/" && name != "." && name != ".."; }

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  // canonical needs the path to exist, so a missing path gives none here.
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

bool matches_excluded_name(std::string_view name, const std::vector<std::string>& excluded_names) {
  std::string folded = ascii_lowercase(name);
  for (const auto& excluded : excluded_names) {
    if (folded == ascii_lowercase(excluded)) return true;
  }
  return false;
}

fs::path join_to_root(const fs::path& root, std::string_view requested) {
  if (requested.empty()) return fs::path(root.native() + "/");
  if (requested.front() == '/') return fs::path(std::string(requested));
  std::vector<std::string> names = names_of(root);
  std::size_t fixed = !names.empty() && names.front() == "/" ? 1 : 0;  // the root "/" stays
  std::size_t start = 0;
  // The bound is inclusive so that start may equal the size after a trailing slash; that last
  // empty name is ignored, and the next start ends the loop.
  while (start <= requested.size()) {
    std::size_t end = requested.find('/', start);
    if (end == std::string_view::npos) end = requested.size();
    std::string name(requested.substr(start, end - start));
    if (name == "..") {
      // For root "/srv/app", "../lib" removes "app" and gives "/srv/lib". With nothing left to
      // remove, the ".." is dropped.
      if (names.size() > fixed && is_ordinary_name(names.back())) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(std::move(name));
    }
    start = end + 1;
  }
  fs::path joined;
  for (const auto& name : names) joined /= name;
  return joined;
}

bool starts_with_root(const fs::path& path, const fs::path& root) {
  auto path_names = names_of(path);
  auto root_names = names_of(root);
  if (root_names.size() > path_names.size()) return false;
  for (std::size_t i = 0; i < root_names.size(); ++i) {
    // Whole names are compared, so "/srv/application" is not under "/srv/app" as a plain string
    // prefix test would say.
    if (path_names[i] != root_names[i]) return false;
  }
  return true;
}

bool has_forbidden_component(const std::vector<std::string>& excluded_names, const fs::path& path,
                             const fs::path& root) {
  if (!starts_with_root(path, root)) return true;
  auto path_names = names_of(path);
  // Starting below the root lets a project live under a folder whose own name is excluded.
  for (std::size_t i = names_of(root).size(); i < path_names.size(); ++i) {
    const std::string& name = path_names[i];
    if (is_ordinary_name(name) && matches_excluded_name(lossy_utf8(name), excluded_names)) return true;
  }
  return false;
}

bool is_path_allowed(const FileService& service, const fs::path& path) {
  auto root = service.current_root();
  if (!root) return false;
  auto canonical_path = canonical_or_none(path);
  if (!canonical_path) return false;
  // The root is resolved as well; otherwise a root reached through a link would not match the
  // resolved path.
  auto canonical_root = canonical_or_none(*root);
  if (!canonical_root) return false;
  return starts_with_root(*canonical_path, *canonical_root) &&
         !has_forbidden_component(service.excluded_names, *canonical_path, *canonical_root);
}

bool is_write_target_allowed(const FileService& service, const fs::path& target) {
  auto root = service.current_root();
  if (!root) return false;
  auto canonical_root = canonical_or_none(*root);
  if (!canonical_root) return false;

  fs::path candidate = target;
  std::vector<std::string> missing_names;
  // Climbs until something exists. For "/p/new/a.txt" with only "/p" present, it collects "a.txt"
  // and "new", then checks "/p" and both names.
  for (;;) {
    std::error_code error;
    fs::path resolved = fs::canonical(candidate, error);
    if (!error) {
      if (!starts_with_root(resolved, *canonical_root)) return false;
      if (has_forbidden_component(service.excluded_names, resolved, *canonical_root)) return false;
      for (const auto& name : missing_names) {
        if (matches_excluded_name(lossy_utf8(name), service.excluded_names)) return false;
      }
      return true;
    }
    // Only absence allows climbing; a permission error, for instance, refuses the write.
    if (error != std::errc::no_such_file_or_directory) return false;
    std::string name = candidate.filename().native();
    // A ".." among names that do not resolve is refused, as is a trailing slash there, which
    // leaves an empty file name.
    if (name.empty() || !is_ordinary_name(name)) return false;
    missing_names.push_back(std::move(name));
    // Ends the climb where no parent remains: "/" is its own parent, and a bare relative name has
    // none.
    if (!candidate.has_parent_path() || candidate.parent_path() == candidate) return false;
    candidate = candidate.parent_path();
  }
}

}  // namespace tolv
