#include "files/dir_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <tuple>

#include "files/entry_kind.h"
#include "files/language_tables.h"
#include "files/project_paths.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// The path below the root, or the whole path when the root is not its prefix.
std::string relative_to_root(const fs::path& full_path, const fs::path& root) {
  if (!starts_with_root(full_path, root)) return full_path.native();
  std::vector<std::string> root_names;
  for (const auto& part : root) {
    if (!part.empty()) root_names.push_back(part.native());
  }
  std::size_t index = 0;
  fs::path relative;
  for (const auto& part : full_path) {
    if (part.empty()) continue;
    if (index++ < root_names.size()) continue;
    relative /= part;
  }
  return relative.native();
}

struct SortKey {
  bool is_file;
  std::string lower_name;
  std::string name;
  std::size_t position;
  auto operator<=>(const SortKey&) const = default;
};

}  // namespace

Json to_json_value(const FileEntry& entry) {
  return Json{{"path", entry.path},
              {"name", entry.name},
              {"path_is_utf8", entry.path_is_utf8},
              {"is_directory", entry.is_directory},
              {"size", entry.size},
              {"modified", entry.modified ? Json(*entry.modified) : Json(nullptr)},
              {"language", entry.language ? Json(*entry.language) : Json(nullptr)}};
}

Result<std::vector<FileEntry>> list_project_dir(const FileService& service, const std::string& requested_path) {
  auto root = service.current_root();
  if (!root) return fail(kNoProjectLoaded);
  fs::path folder = requested_path.empty() || requested_path == "." ? *root : join_to_root(*root, requested_path);
  if (!is_path_allowed(service, folder)) return fail(kPathForbidden);

  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return fail("Failed to read directory: " + os_error_text(error));

  std::vector<std::pair<SortKey, FileEntry>> entries;
  for (fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return fail(os_error_text(error));
    const fs::directory_entry& item = *listing;
    std::string name = lossy_utf8(item.path().filename().native());
    if (matches_excluded_name(name, service.excluded_names)) continue;

    EntryKind kind = entry_kind(item, error);
    if (error) return fail("Failed to inspect directory entry: " + os_error_text(error));
    FileEntry entry;
    entry.name = name;
    entry.is_directory = kind == EntryKind::Directory;
    struct stat info {};
    if (kind != EntryKind::Symlink && ::lstat(item.path().c_str(), &info) == 0) {
      entry.size = static_cast<std::uint64_t>(info.st_size);
      if (info.st_mtim.tv_sec >= 0) entry.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    }
    std::string relative = relative_to_root(folder / item.path().filename(), *root);
    entry.path_is_utf8 = is_valid_utf8(relative);
    entry.path = lossy_utf8(relative);
    if (!entry.is_directory) entry.language = language_for_path(entry.path);

    SortKey key{!entry.is_directory, unicode_lowercase(entry.name), entry.name, entries.size()};
    entries.emplace_back(std::move(key), std::move(entry));
  }
  if (error) return fail(os_error_text(error));

  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (auto& [key, entry] : entries) sorted.push_back(std::move(entry));
  return sorted;
}

}  // namespace tolv
