#pragma once
// Making and removing local tags. Blocking (the annotated tag waits for Git).
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

// "refs/tags/<name>" pointing at the object `target` resolves to (not peeled); never moves an
// existing tag. Answers the tagged object's id.
GitResult<std::string> write_lightweight_tag(const std::filesystem::path& repo_path, const std::string& name,
                                             const std::string& target);

// An annotated tag made by `git tag --annotate` on the resolved id of `target`, with the tagger
// of the user's Git configuration. Answers the tag object's id.
GitResult<std::string> write_annotated_tag(const std::filesystem::path& repo_path, const std::string& name,
                                           const std::string& target, const std::string& message);

// Deletes the reference "refs/tags/<name>"; a tag object stays until Git's garbage collection.
GitStatus remove_tag(const std::filesystem::path& repo_path, const std::string& name);

}  // namespace tolv::git
