#pragma once
// A repository made active in a bare application state, for the hunk and line operations:
// fetch a displayed hunk, run an operation through the repository guard, read back the result.
#include <filesystem>
#include <functional>
#include <string>

#include "app_state/app_state.h"
#include "git/changes/diff_records.h"
#include "git/core/git_error.h"
#include "git/core/repo_guard.h"

namespace tolv::testing {

class DiffSession {
 public:
  // Makes `root` the active repository.
  explicit DiffSession(const std::filesystem::path& root);

  // The only hunk of `path` in the staged or unstaged diff; fails the test when there is not one.
  git::DiffHunk hunk(const std::string& path, bool staged) const;

  // Runs `operation` under a guard for the active repository; "ok" or the error text.
  std::string run(const std::function<git::GitStatus(git::RepoGuard&)>& operation);

  // `git show :path`, or "<absent>" when the index has no entry.
  std::string index_text(const std::string& path) const;
  // The file's bytes, or "<absent>".
  std::string file_text(const std::string& path) const;

  AppState& state() { return state_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  AppState state_;
};

}  // namespace tolv::testing
