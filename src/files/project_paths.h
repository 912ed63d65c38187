#pragma once
// Where a requested path lands in the project, and whether the file service may touch it.
// The guards canonicalise (resolving links) and compare component by component, so neither
// ".." nor a link that leads outside the project gets past them. Blocking.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_service.h"

namespace tolv {

inline constexpr const char* kNoProjectLoaded = "No project loaded";
inline constexpr const char* kPathForbidden = "Path outside project or forbidden";

// Same bytes after folding only ASCII A-Z to a-z.
bool matches_excluded_name(std::string_view name, const std::vector<std::string>& excluded_names);

// `requested` joined to `root` textually: an absolute path replaces the root, "." is dropped and
// ".." removes the last name (never the root itself); an empty path gives the root and a "/".
std::filesystem::path join_to_root(const std::filesystem::path& root, std::string_view requested);

// True when `root` is a component-wise prefix of `path` (the root itself included).
bool starts_with_root(const std::filesystem::path& path, const std::filesystem::path& root);

// True when `path` is not under `root`, or a name of it below the root is an excluded name.
bool has_forbidden_component(const std::vector<std::string>& excluded_names, const std::filesystem::path& path,
                             const std::filesystem::path& root);

// The read and list guard: `path` exists and, links resolved, lies under the current root
// without passing through an excluded name.
bool is_path_allowed(const FileService& service, const std::filesystem::path& path);

// The write guard: the nearest existing ancestor of `target` lies under the current root and
// neither it nor the names still to be created pass through an excluded name.
bool is_write_target_allowed(const FileService& service, const std::filesystem::path& target);

}  // namespace tolv
