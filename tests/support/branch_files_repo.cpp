/*
 * Builds a git repository whose commits hold different text in each generated file, then makes
 * copies and uncommitted edits from it. One text generator feeds both the commits and the edits,
 * so the side's name alone tells two versions of a file apart. The stage and stash helpers start
 * from the same rewrite and act on the path they are given.
 */
#include "support/branch_files_repo.h"

#include "support/git_fixture.h"

namespace tolv::testing {

BranchFilesRepo::BranchFilesRepo(FilesShape files) : shape(files) {
  git_in(root(), {"config", "gc.auto", "0"});  // no background gc holding its lock while tests copy
  change_all(root(), "base");
  git_in(root(), {"add", "."});
  git_in(root(), {"commit", "-q", "-m", "files"});
  base = git_in(root(), {"rev-parse", "HEAD"});
  git_in(root(), {"checkout", "-q", "-b", "topic"});
  // The new branch is checked out first, so this commit leaves main at base. The files are already
  // tracked, so commit -a takes the rewrites without an add.
  change_all(root(), "topic");
  git_in(root(), {"commit", "-q", "-a", "-m", "big change"});
  topic = git_in(root(), {"rev-parse", "HEAD"});
  git_in(root(), {"checkout", "-q", "main"});
  repo_.commit_as("other.txt", "other\n", "other", "Oli Other <oli@example.invalid>", "2011-01-01T00:00:00Z");
}

std::string BranchFilesRepo::file_text(int i, const std::string& side) const {
  std::string text;
  for (int line = 0; line < shape.lines; ++line) {
    std::string row = side + " " + std::to_string(i) + " line " + std::to_string(line);
    if (shape.width > 0) {
      row += " ";
      row.resize(shape.width, '.');
    }
    text += row + "\n";
  }
  return text;
}

void BranchFilesRepo::change_all(const std::filesystem::path& repo, const std::string& side) const {
  for (int i = 0; i < shape.count; ++i) write_file(repo / "f" / std::to_string(i), file_text(i, side));
}

std::filesystem::path BranchFilesRepo::copy_on(const std::filesystem::path& to, const std::string& branch) const {
  std::filesystem::copy(root(), to, std::filesystem::copy_options::recursive);
  git_in(to, {"checkout", "-q", branch});
  return to;
}

void BranchFilesRepo::modify_all(const std::filesystem::path& repo) const { change_all(repo, "wip"); }

void BranchFilesRepo::stage_all(const std::filesystem::path& repo) const {
  modify_all(repo);
  git_in(repo, {"add", "-A"});
}

void BranchFilesRepo::stash_all(const std::filesystem::path& repo) const {
  modify_all(repo);
  git_in(repo, {"stash", "push", "-q", "-m", "wip"});
}

Json BranchFilesRepo::all_paths() const {
  Json paths = Json::array();
  for (int i = 0; i < shape.count; ++i) paths.push_back("f/" + std::to_string(i));
  return paths;
}

Json BranchFilesRepo::stash_top(const std::filesystem::path& repo) {
  // Index 0 and stash@{0} name the same entry, so a stash must have been pushed first.
  return Json{{"index", 0}, {"stashOid", git_in(repo, {"rev-parse", "stash@{0}"})}};
}

}  // namespace tolv::testing
