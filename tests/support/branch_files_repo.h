#pragma once
// A repository of many files on three branches, for writes long enough to be met in the middle:
// base holds f/0..f/<count - 1>; topic changes every file; main is base and other.txt (by another
// author). Each file's text is `lines` lines naming its side, its number and the line; with a
// `width`, each line is padded with dots to that many characters.
#include <cstddef>
#include <filesystem>
#include <string>

#include "json/json.h"
#include "support/rebase_fixture.h"

namespace tolv::testing {

struct FilesShape {
  int count = 0;
  int lines = 0;
  std::size_t width = 0;
};

class BranchFilesRepo {
 public:
  explicit BranchFilesRepo(FilesShape shape);
  const std::filesystem::path& root() const { return repo_.root(); }

  // File `i`'s text on `side`; every file of `repo` rewritten to `side`'s text.
  std::string file_text(int i, const std::string& side) const;
  void change_all(const std::filesystem::path& repo, const std::string& side) const;

  // A copy of the repository at `to`, on `branch`.
  std::filesystem::path copy_on(const std::filesystem::path& to, const std::string& branch) const;

  // Every file changed ("wip"); changed and staged; changed and stashed (the stash "wip").
  void modify_all(const std::filesystem::path& repo) const;
  void stage_all(const std::filesystem::path& repo) const;
  void stash_all(const std::filesystem::path& repo) const;

  // The paths of all the files, and the arguments naming the newest stash of `repo`.
  Json all_paths() const;
  static Json stash_top(const std::filesystem::path& repo);

  const FilesShape shape;
  std::string base, topic;

 private:
  RebaseRepo repo_;
};

}  // namespace tolv::testing
