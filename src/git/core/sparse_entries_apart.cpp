#include "git/core/sparse_entries_apart.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "git/core/kept_entry_bits.h"
#include "git/core/repository_open.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The folders of a cone: those taken whole, and those whose files alone are taken (the parents of
// the others). None when a line is not of the cone form.
struct Cone {
  std::unordered_set<std::string> whole;
  std::unordered_set<std::string> parents;

  bool holds(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return true;  // the top folder's files
    std::string_view folder = path.substr(0, slash);
    if (parents.contains(std::string(folder))) return true;
    for (;;) {
      if (whole.contains(std::string(folder))) return true;
      const std::size_t up = folder.rfind('/');
      if (up == std::string_view::npos) return false;
      folder = folder.substr(0, up);
    }
  }
};

// A folder name of a cone line: no pattern character, no escape.
bool plain_folder(std::string_view folder) {
  return !folder.empty() && folder.find_first_of("*?[\\!") == std::string_view::npos && !folder.starts_with('/') &&
         !folder.ends_with('/');
}

std::optional<Cone> read_cone(const fs::path& file) {
  const auto text = read_file_bytes(file);
  if (!text) return std::nullopt;
  std::vector<std::string> listed;
  std::unordered_set<std::string> narrowed;
  bool top = false;
  bool top_folders_out = false;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line == "/*") {
      top = true;
    } else if (line == "!/*/") {
      top_folders_out = true;
    } else if (line.starts_with("!/") && line.ends_with("/*/") && plain_folder(line.substr(2, line.size() - 5))) {
      narrowed.emplace(line.substr(2, line.size() - 5));
    } else if (line.starts_with('/') && line.ends_with('/') && line.size() > 2 && plain_folder(line.substr(1, line.size() - 2))) {
      listed.emplace_back(line.substr(1, line.size() - 2));
    } else {
      return std::nullopt;
    }
  }
  if (!top || !top_folders_out) return std::nullopt;
  Cone cone;
  for (auto& folder : listed) (narrowed.contains(folder) ? cone.parents : cone.whole).insert(std::move(folder));
  return cone;
}

}  // namespace

GitResult<std::optional<SparseEntriesApart>> SparseEntriesApart::find(git_repository* repo, const git_tree* target) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || target == nullptr || !is_sparse_checkout(repo)) return std::optional<SparseEntriesApart>();
  const auto cone = read_cone(fs::path(git_repository_path(repo)) / "info" / "sparse-checkout");
  if (!cone) return std::optional<SparseEntriesApart>();
  auto head = head_tree(repo);
  if (!head) return fail(head.error());
  if (!*head) return std::optional<SparseEntriesApart>();
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  Diff diff;
  if (auto made = check(git_diff_tree_to_index(out(diff), repo, const_cast<git_tree*>(target), index->get(), nullptr));
      !made) {
    return fail(made.error());
  }
  // From the target to the index: a path the index lacks is one the checkout adds; one it has
  // changes. Either outside the cone, with no file there.
  SparseEntriesApart apart;
  const std::size_t deltas = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->status != GIT_DELTA_DELETED && delta->status != GIT_DELTA_MODIFIED) continue;
    const char* path = delta->old_file.path;
    if (cone->holds(path) || (delta->old_file.mode != GIT_FILEMODE_BLOB && delta->old_file.mode != GIT_FILEMODE_BLOB_EXECUTABLE)) {
      continue;
    }
    if (delta->status == GIT_DELTA_MODIFIED && !is_skip_worktree(index->get(), path)) continue;
    struct stat found {};
    if (::lstat((fs::path(workdir) / path).c_str(), &found) == 0 || errno != ENOENT) continue;
    apart.paths_.emplace(path, Target{delta->old_file.id, delta->old_file.mode});
  }
  if (apart.paths_.empty()) return std::optional<SparseEntriesApart>();
  if (auto made = check(git_index_new(out(apart.baseline_))); !made) return fail(made.error());
  if (auto read = check(git_index_read_tree(apart.baseline_.get(), (*head)->get())); !read) return fail(read.error());
  for (const auto& [path, as_target] : apart.paths_) {
    git_index_entry baseline{};
    baseline.path = path.c_str();
    baseline.id = as_target.id;
    baseline.mode = as_target.mode;
    if (auto added = check(git_index_add(apart.baseline_.get(), &baseline)); !added) return fail(added.error());
  }
  return std::optional<SparseEntriesApart>(std::move(apart));
}

GitStatus SparseEntriesApart::apply(git_index* index) const {
  for (const auto& [path, as_target] : paths_) {
    git_index_entry added{};
    added.path = path.c_str();
    added.id = as_target.id;
    added.mode = as_target.mode;
    added.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
    if (auto put = check(git_index_add(index, &added)); !put) return put;
  }
  return ok_unit;
}

}  // namespace tolv::git
