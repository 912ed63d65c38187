/*
 * Decides by plain text search whether a path could have a "filter" attribute, so that callers can
 * skip the real lookup. A query tries the shared files first, then walks from the top folder down
 * to the path's own, looking at the working tree's file and then the index's, and stops at the
 * first mention. Results are kept in one thread-local record, which is filled only while a scope
 * is open and emptied when the outermost scope ends. Whatever cannot be read answers true, which
 * costs a lookup but does not lose a filter.
 */
#include "git/core/filter_attribute_mentions.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "git/core/libgit2.h"
#include "git/core/shared_attribute_files.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// A bare substring test: a comment or a file pattern containing the word counts too. That can only
// err towards true, the harmless side.
bool mentions_filter(std::string_view text) { return text.find("filter") != std::string_view::npos; }

// The files every path of the repository reads.
bool shared_files_mention_filter(git_repository* repo) { return shared_attribute_files_may_say(repo, mentions_filter); }

// A folder of the working tree ("" for the top, else ending in "/"): its ".gitattributes", or the
// folder being a link (libgit2 reads from where it leads).
bool worktree_folder_mentions_filter(const char* workdir, std::string_view folder) {
  const fs::path dir = fs::path(workdir) / std::string(folder);
  if (!folder.empty()) {
    std::error_code error;
    // `folder` ends in "/", so parent_path() only drops that slash: "top/src/" gives "top/src",
    // the folder itself. With the slash left on, the system would follow the link and report its
    // target.
    const auto type = fs::symlink_status(dir.parent_path(), error).type();
    if (type == fs::file_type::symlink) return true;
  }
  return attributes_file_may_say(dir / ".gitattributes", mentions_filter);
}

// Being transparent, it lets the maps be searched with a string_view without building a
// std::string for each lookup.
struct MentionKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct RepositoryFiles {
  bool shared = false;
  std::unordered_map<std::string, bool, MentionKeyHash, std::equal_to<>> folders;
};

// This thread's scope and what it kept.
struct AttributeFilesKept {
  int scopes = 0;
  std::unordered_map<std::string, RepositoryFiles, MentionKeyHash, std::equal_to<>> repositories;  // by Git folder
  std::unordered_map<std::string, bool, MentionKeyHash, std::equal_to<>> blobs;                    // by raw id
  std::string entry_path;                                                                    // reused
};
thread_local AttributeFilesKept attribute_files_kept;

// Bounds on what a scope keeps: past them it starts again.
constexpr std::size_t kKeptFolders = 1u << 16;
constexpr std::size_t kKeptBlobs = 1u << 12;

RepositoryFiles& files_of(git_repository* repo) {
  const char* git_dir = git_repository_path(repo);
  auto found = attribute_files_kept.repositories.find(std::string_view(git_dir));
  if (found != attribute_files_kept.repositories.end()) return found->second;
  // The returned reference stays good while other repositories are added, because unordered_map
  // does not move its elements, but clearing the map ends it.
  RepositoryFiles files;
  files.shared = shared_files_mention_filter(repo);
  return attribute_files_kept.repositories.emplace(git_dir, std::move(files)).first->second;
}

bool blob_mentions_filter(git_repository* repo, const git_oid& id) {
  // The key is the id's raw bytes, which may include zeros, hence the explicit length. It points
  // into `id`, not into the map, so it survives the clear below.
  const std::string_view key(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
  if (auto found = attribute_files_kept.blobs.find(key); found != attribute_files_kept.blobs.end()) return found->second;
  Blob blob;
  // Starts as true so that a blob that cannot be loaded counts as a mention; that answer is kept
  // as well.
  bool mentions = true;
  if (git_blob_lookup(out(blob), repo, &id) == 0) {
    mentions = mentions_filter(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                                static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  } else {
    git_error_clear();
  }
  if (attribute_files_kept.blobs.size() >= kKeptBlobs) attribute_files_kept.blobs.clear();
  attribute_files_kept.blobs.emplace(std::string(key), mentions);
  return mentions;
}

// The index's ".gitattributes" of `folder`.
bool indexed_folder_mentions_filter(git_repository* repo, git_index* index, std::string_view folder) {
  attribute_files_kept.entry_path.assign(folder).append(".gitattributes");
  const git_index_entry* entry = git_index_get_bypath(index, attribute_files_kept.entry_path.c_str(), 0);
  return entry != nullptr && blob_mentions_filter(repo, entry->id);
}

}  // namespace

FilterAttributeScope::FilterAttributeScope() { ++attribute_files_kept.scopes; }

FilterAttributeScope::~FilterAttributeScope() {
  // Scopes nest by counting, so an inner scope that ends leaves the kept results to the outer one.
  if (--attribute_files_kept.scopes > 0) return;
  attribute_files_kept.repositories.clear();
  attribute_files_kept.blobs.clear();
}

// The blobs may stay, since the content behind an id does not change.
void forget_worktree_attribute_files() { attribute_files_kept.repositories.clear(); }

bool filter_attribute_may_apply(git_repository* repo, const char* path) {
  if (attribute_files_kept.scopes == 0 || repo == nullptr || path == nullptr) return true;
  RepositoryFiles& files = files_of(repo);
  if (files.shared) return true;
  Index index;
  if (git_repository_index(out(index), repo) < 0) {
    git_error_clear();
    return true;
  }
  const char* workdir = git_repository_workdir(repo);
  const std::string_view whole(path);
  // The top folder, then each folder on the way down to the path's own.
  for (std::size_t end = 0; end != std::string_view::npos; end = whole.find('/', end + 1)) {
    // For "src/lib/a.c", `end` takes the values 0, 3 and 7, giving "", "src/" and "src/lib/"; the
    // next search finds no slash and ends the loop. The slash is kept because both lookups append
    // a file name directly or rely on it.
    const std::string_view folder = whole.substr(0, end == 0 ? 0 : end + 1);
    if (workdir != nullptr) {
      auto known = files.folders.find(folder);
      if (known == files.folders.end()) {
        // Clearing here invalidates only `known`, which is assigned again on the next line.
        if (files.folders.size() >= kKeptFolders) files.folders.clear();
        known = files.folders.emplace(std::string(folder), worktree_folder_mentions_filter(workdir, folder)).first;
      }
      if (known->second) return true;
    }
    if (indexed_folder_mentions_filter(repo, index.get(), folder)) return true;
  }
  return false;
}

}  // namespace tolv::git
