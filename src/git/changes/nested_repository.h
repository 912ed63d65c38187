#pragma once
// A folder of the working tree holding a repository of its own where the index holds a file: git
// reads it as a submodule at the commit of its HEAD, so the file's change is a change of type.
#include <filesystem>
#include <optional>

#include "git/core/libgit2.h"

namespace tolv::git {

// The commit the HEAD of the repository at `folder` names, when `folder` is a folder with its
// own ".git" (a folder or a link file) and HEAD resolves; none otherwise (also on an unborn HEAD,
// which git reads as a plain folder).
std::optional<git_oid> nested_repository_head(const std::filesystem::path& folder);

}  // namespace tolv::git
