#pragma once
// Commits the staged index through the installed `git` command line, after libgit2 has checked
// the repository's operation state, merge heads, HEAD, an empty commit and the author identity.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

struct CommitRequest {
  std::string message;  // passed to Git exactly as given
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  bool amend = false;
  std::optional<bool> sign;  // true: sign, false: never sign, none: as Git is configured
  bool signoff = false;
};

// Empty or only Unicode white space.
bool is_blank_commit_message(const std::string& message);

// The id HEAD points to after Git has made the commit. Blocking (waits for Git and its hooks).
GitResult<std::string> create_commit(const std::filesystem::path& repo_path, const CommitRequest& request);

}  // namespace tolv::git
