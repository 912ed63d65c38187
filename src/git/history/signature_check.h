#pragma once
// Whether a commit's signature verifies, as the installed `git` reports it. Blocking (waits for
// Git, with no time limit).
#include <filesystem>
#include <string>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct SignatureCheck {
  bool valid = false;  // Git's "verify-commit" exited with status 0
  std::string output;  // Git's report, or a fixed sentence when it printed nothing
};

Json to_json_value(const SignatureCheck& check);

// The commit is confirmed with libgit2 first; Git gets its full lower-case id, never the text given.
GitResult<SignatureCheck> verify_commit_signature(const std::filesystem::path& repo_path,
                                                  const std::string& commit_hash);

}  // namespace tolv::git
