#pragma once
// A repository for the hunk and line operations: fetch a displayed hunk, run an operation on the
// repository's path, read back the result.
#include <filesystem>
#include <functional>
#include <string>

#include "git/changes/diff_records.h"
#include "git/core/git_error.h"

namespace tolv::testing {

class DiffSession {
 public:
  explicit DiffSession(const std::filesystem::path& root);

  // The only hunk of `path` in the staged or unstaged diff; fails the test when there is not one.
  git::DiffHunk hunk(const std::string& path, bool staged) const;

  // Runs `operation` on the repository's path; "ok" or the error text.
  std::string run(const std::function<git::GitStatus(const std::filesystem::path&)>& operation) const;

  // `git show :path`, or "<absent>" when the index has no entry.
  std::string index_text(const std::string& path) const;
  // The file's bytes, or "<absent>".
  std::string file_text(const std::string& path) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tolv::testing
