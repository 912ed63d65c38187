#pragma once
// Which file-system changes the page hears about: the root a path belongs to, the few files of
// Git's folder that tell that HEAD, the refs or the index moved, and the ignored folder names.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs_watcher/file_change.h"
#include "platform/fs_notifier.h"

namespace tolv {

using WatchedRoots = std::set<std::filesystem::path>;

// The components of `path` below `root`, when `root` is a component-wise prefix of it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& root, const std::filesystem::path& path);

// The path below the innermost of `roots` (then `creation_root`) that contains it; the whole path
// when none does.
std::filesystem::path rest_below_deepest_root(const std::filesystem::path& path, const WatchedRoots* roots,
                                              const std::filesystem::path& creation_root);

// The innermost root that contains `path`, if any.
std::optional<std::filesystem::path> deepest_root_of(const std::filesystem::path& path, const WatchedRoots& roots);

// True for the names below ".git/" whose change matters: HEAD, index, refs and the like.
bool is_reported_git_name(std::string_view name);

// Whether a change at `rest` (a path below its root, or a whole path) reaches the page.
bool change_passes_filter(const std::filesystem::path& rest, const std::vector<std::string>& ignore_patterns);

// Whether a folder (relative to its root) can hold changes that pass the filter, so that it is
// worth a watch: ignored folders are not, ".git" is, and below it only "refs".
bool folder_worth_watching(const std::filesystem::path& relative, const std::vector<std::string>& ignore_patterns);

ChangeType change_type_of(platform::FsChangeKind kind);

}  // namespace tolv
