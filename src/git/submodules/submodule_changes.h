#pragma once
// Adding, removing and updating submodules. Blocking; add and update fetch over the network
// with the credentials of one operation. A failed add is undone; a failed update is not.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/session.h"
#include "git/submodules/first_clone_transfer.h"

namespace tolv::git {

struct SubmoduleAddRequest {
  std::string url;   // trimmed
  std::string path;  // trimmed, relative to the working directory
};

// The command's own checks of the arguments; the trimmed request.
GitResult<SubmoduleAddRequest> check_submodule_add(std::string_view url, std::string_view path);

GitStatus add_submodule(const std::filesystem::path& repo_path, const SubmoduleAddRequest& request,
                        const std::optional<NetworkToken>& token);

// `git rm -- <path>` for the submodule registered at `git_path` ("/"-separated).
GitStatus remove_submodule(const std::filesystem::path& repo_path, const std::string& git_path);

struct SubmoduleUpdateRequest {
  std::optional<std::string> filter;  // "/"-separated path of one submodule; none: all
  bool init = true;
  bool recursive = true;
};

// The transfer of an update, which writes nothing of the repository itself: each submodule the
// request names that is cloned already and lacks the commit the index records fetches it from its
// default remote, as the update would, and the objects of each it would clone for the first time
// are staged (`stage_first_clones`). Run without the repository's write lock; the update that
// follows then finds the objects and only writes references, configuration and files (the
// submodules of a submodule cloned for the first time are still cloned by the update).
GitResult<StagedFirstClones> fetch_submodule_commits(const std::filesystem::path& repo_path,
                                                     const SubmoduleUpdateRequest& request,
                                                     const std::optional<NetworkToken>& token);

// One line per updated submodule ("path → abcdef1"), or "No submodules to update". The staged
// first clones, when given, are placed before each is cloned.
GitResult<std::string> update_submodules(const std::filesystem::path& repo_path, const SubmoduleUpdateRequest& request,
                                         const std::optional<NetworkToken>& token,
                                         StagedFirstClones* staged = nullptr);

}  // namespace tolv::git
