#pragma once
// Publishing tags to a remote and deleting them there; local tags are never changed. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/session.h"
#include "git/core/write_turn.h"

namespace tolv::git {

struct TagPush {
  std::optional<std::string> tag_name;  // none: every local tag
  std::optional<std::string> remote_name;
  std::optional<NetworkToken> network_token;
  bool delete_remote = false;
};

// "refs/tags/<name>" is a valid reference name.
bool is_valid_tag_name(const std::string& name);

// The remote-tracking references are written after `write_turn` (`write_turn_held` where the caller
// holds the write lock already).
GitStatus push_tag_refspecs(const std::filesystem::path& repo_path, const TagPush& request,
                            const WriteTurn& write_turn);

}  // namespace tolv::git
