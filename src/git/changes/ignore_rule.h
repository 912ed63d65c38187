#pragma once
// Adding one untracked file or folder to the working tree's root ".gitignore" as an anchored,
// escaped pattern line.
#include <filesystem>
#include <string>
#include <string_view>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kPathNotIgnorable = "Paths containing line breaks cannot be represented in .gitignore";

// Backslash before ! # * ? [ \ ] and before trailing spaces; refuses NUL, LF and CR.
GitResult<std::string> escape_gitignore_path(std::string_view path);

// Appends "/<escaped path>" (with "/" for a folder) unless the line is already present. The
// path must still be an untracked, non-ignored entry of the kind `is_directory` claims. Blocking.
GitStatus add_to_gitignore(const std::filesystem::path& repo_path, const std::filesystem::path& relative,
                           const std::string& git_path, bool is_directory);

}  // namespace tolv::git
