/*
 * Sorts the folders of a cone pattern file into those taken whole and those giving only their own
 * files, then answers for a path by climbing its folders. Reading is strict: one unrecognised
 * line, or a missing top pattern, gives no cone at all.
 */
#include "git/core/sparse_cone.h"

#include <vector>

#include "util/text_file.h"

namespace tolv::git {
namespace {

// A folder name of a cone line: no pattern character, no escape.
bool plain_cone_folder(std::string_view folder) {
  return !folder.empty() && folder.find_first_of("*?[\\!") == std::string_view::npos && !folder.starts_with('/') &&
         !folder.ends_with('/');
}

}  // namespace

bool SparseCone::holds(std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return true;  // the top folder's files
  std::string_view folder = path.substr(0, slash);
  // Tested for the file's own folder alone, as a parent says nothing of its subfolders. With
  // `parents` {a} and `whole` {a/b}, "a/x" is held here, "a/b/c/f" on climbing to "a/b", and
  // "a/d/f" not at all.
  if (parents.contains(folder)) return true;
  for (;;) {
    if (whole.contains(folder)) return true;
    const std::size_t up = folder.rfind('/');
    if (up == std::string_view::npos) return false;
    folder = folder.substr(0, up);
  }
}

std::optional<SparseCone> read_sparse_cone(const std::filesystem::path& git_dir) {
  const auto text = read_file_bytes(git_dir / "info" / "sparse-checkout");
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
    } else if (line.starts_with("!/") && line.ends_with("/*/") && plain_cone_folder(line.substr(2, line.size() - 5))) {
      narrowed.emplace(line.substr(2, line.size() - 5));
    } else if (line.starts_with('/') && line.ends_with('/') && line.size() > 2 &&
               plain_cone_folder(line.substr(1, line.size() - 2))) {
      listed.emplace_back(line.substr(1, line.size() - 2));
    } else {
      return std::nullopt;
    }
  }
  if (!top || !top_folders_out) return std::nullopt;
  SparseCone cone;
  for (auto& folder : listed) (narrowed.contains(folder) ? cone.parents : cone.whole).insert(std::move(folder));
  return cone;
}

}  // namespace tolv::git
