#include "git/changes/attribute_sources.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// Whether attribute lines could set "diff": by name, by the "binary" macro or by a macro of
// their own (whose lines may say anything).
bool could_set_diff(std::string_view text) {
  return text.find("diff") != std::string_view::npos || text.find("binary") != std::string_view::npos ||
         text.find("[attr]") != std::string_view::npos;
}

// A file libgit2 would read attributes from: whether it could set "diff". Absent: no; anything
// but a regular file that reads whole: yes.
bool file_could_set_diff(const fs::path& path) {
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  if (type == fs::file_type::not_found) return false;
  if (type == fs::file_type::directory) return false;  // libgit2 passes over a folder of that name
  const auto text = read_file_bytes(path);
  return !text || could_set_diff(*text);
}

// `name` in any folder of libgit2's search path of `level` (folders separated by ':').
bool search_path_could_set_diff(int level, const char* name) {
  Buf dirs;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, dirs.get()) < 0) {
    git_error_clear();
    return true;
  }
  std::string_view list(dirs.get()->ptr != nullptr ? dirs.get()->ptr : "", dirs.get()->size);
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && file_could_set_diff(fs::path(std::string(dir)) / name)) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool configured_attributes_file(git_repository* repo) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  const char* value = nullptr;
  const int rc = git_config_get_string(&value, config.get(), "core.attributesFile");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return false;
  }
  if (rc < 0) git_error_clear();
  return true;
}

// Whether a source every file shares could set "diff".
bool shared_sources_could_set_diff(git_repository* repo) {
  return file_could_set_diff(fs::path(git_repository_path(repo)) / "info" / "attributes") ||
         file_could_set_diff(fs::path(git_repository_commondir(repo)) / "info" / "attributes") ||
         configured_attributes_file(repo) || search_path_could_set_diff(GIT_CONFIG_LEVEL_XDG, "attributes") ||
         search_path_could_set_diff(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
}

// The folders' answers, each folder's attributes files read once.
class FolderScope {
 public:
  FolderScope(git_repository* repo, fs::path workdir) : repo_(repo), workdir_(std::move(workdir)) {}

  // The index's ".gitattributes" entries; none when the index cannot be read.
  std::optional<std::vector<std::pair<std::string, git_oid>>> read_index() {
    Index index;
    if (git_repository_index(out(index), repo_) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    std::vector<std::pair<std::string, git_oid>> files;
    const std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(index.get(), i);
      if (entry == nullptr) continue;
      const std::string_view path = entry->path;
      if (path != ".gitattributes" && !path.ends_with("/.gitattributes")) continue;
      files.emplace_back(std::string(path), entry->id);
      const std::size_t folder_length = path.size() - std::string_view(".gitattributes").size();
      indexed_.emplace(std::string(path.substr(0, folder_length == 0 ? 0 : folder_length - 1)), entry->id);
    }
    return files;
  }

  // Whether an attributes file of the folder of `path`, or of a folder above it, could set "diff".
  bool path_could_set_diff(std::string_view path) {
    const auto slash = path.rfind('/');
    return folder_could_set_diff(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  }

 private:
  bool folder_could_set_diff(std::string_view folder) {
    if (auto known = answers_.find(std::string(folder)); known != answers_.end()) return known->second;
    bool could = false;
    if (!folder.empty()) {
      const auto slash = folder.rfind('/');
      could = folder_could_set_diff(slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash));
    }
    could = could || own_files_could_set_diff(folder);
    answers_.emplace(std::string(folder), could);
    return could;
  }

  bool own_files_could_set_diff(std::string_view folder) {
    const fs::path dir = folder.empty() ? workdir_ : workdir_ / std::string(folder);
    std::error_code error;
    // libgit2 resolves the file's folder first: through a link it may read other files.
    if (!folder.empty() && fs::is_symlink(fs::symlink_status(dir, error))) return true;
    if (file_could_set_diff(dir / ".gitattributes")) return true;
    const auto indexed = indexed_.find(std::string(folder));
    if (indexed == indexed_.end()) return false;
    Blob blob;
    if (git_blob_lookup(out(blob), repo_, &indexed->second) < 0) {
      git_error_clear();
      return true;
    }
    const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    return could_set_diff(text);
  }

  git_repository* repo_;
  fs::path workdir_;
  std::unordered_map<std::string, git_oid> indexed_;  // folder -> its ".gitattributes" in the index
  std::unordered_map<std::string, bool> answers_;
};

}  // namespace

DiffAttributeLookups diff_attribute_lookups(git_repository* repo, git_diff* diff) {
  const std::size_t count = git_diff_num_deltas(diff);
  constexpr std::uint8_t both = kLookUpOldPath | kLookUpNewPath;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return {std::vector<std::uint8_t>(count, both), std::nullopt};
  FolderScope folders(repo, workdir);
  DiffAttributeLookups lookups{std::vector<std::uint8_t>(count, both), folders.read_index()};
  if (!lookups.indexed_files || shared_sources_could_set_diff(repo)) return lookups;
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    std::uint8_t& sides = lookups.sides[index];
    if (delta->old_file.path != nullptr && !folders.path_could_set_diff(delta->old_file.path)) sides &= ~kLookUpOldPath;
    if (delta->new_file.path != nullptr && !folders.path_could_set_diff(delta->new_file.path)) sides &= ~kLookUpNewPath;
  }
  return lookups;
}

bool attributes_make_binary(git_repository* repo, const char* path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, "diff") < 0) {
    git_error_clear();
    return false;
  }
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:
      return true;
    case GIT_ATTR_VALUE_STRING: {
      Config config;
      int binary = 0;
      if (git_repository_config_snapshot(out(config), repo) < 0 ||
          git_config_get_bool(&binary, config.get(), ("diff." + std::string(value) + ".binary").c_str()) < 0) {
        git_error_clear();
        return false;
      }
      return binary != 0;
    }
    default:
      return false;
  }
}

std::optional<Index> attributes_index(const std::vector<std::pair<std::string, git_oid>>& files) {
  Index index;
  if (git_index_new(out(index)) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (const auto& [path, id] : files) {
    git_index_entry entry{};
    entry.mode = GIT_FILEMODE_BLOB;
    entry.id = id;
    entry.path = path.c_str();
    if (git_index_add(index.get(), &entry) < 0) {
      git_error_clear();
      return std::nullopt;
    }
  }
  return index;
}

}  // namespace tolv::git
