#pragma once
// What applying a stash may write, kept before the apply: the index file and the working-tree
// files at the paths the stash changes. libgit2 leaves what it wrote when its write fails half-way
// (a conflicted file whose name leaves no room for its lock file's, for one); the kept state
// is then put back, so the user's files and local changes are as they were. Blocking.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

class StashApplyUndo {
 public:
  // Keeps what applying the stash commit `stash` can overwrite.
  static GitResult<StashApplyUndo> keep(git_repository* repo, const git_commit* stash);

  // Puts back the index and every kept file, and removes files at kept paths that had none.
  GitStatus put_back() const;

 private:
  struct KeptFile {
    std::string path;
    std::optional<std::string> bytes;  // none: no regular file was there
    mode_t mode = 0;
  };

  std::filesystem::path workdir_;
  KeptFile index_;  // its path is the index file's whole path
  std::vector<KeptFile> files_;
};

}  // namespace tolv::git
