#pragma once
// A file's contents as one commit stores it. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The blob at `git_path` in the tree of a commit (given by full id).
GitResult<Blob> blob_at_commit(git_repository* repo, const git_oid& commit_id, const std::string& git_path);

// The bytes of that blob as text, invalid UTF-8 replaced by U+FFFD; no size limit, no binary test.
GitResult<std::string> read_file_at_commit(const std::filesystem::path& repo_path, const std::string& commit_hash,
                                           const std::string& git_path);

// A blob's bytes.
std::string_view blob_bytes(const git_blob* blob);

}  // namespace tolv::git
