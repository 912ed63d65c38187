#pragma once
// Where a repository's ignore rules can come from: the `.gitignore` files of the folders from the
// working folder down to an entry, the repository's info/exclude and the user's excludes file.
// Where none of them holds a rule, nothing in a folder is ignored and a walk need not ask libgit2
// about each entry. Every answer here errs towards "rules may apply".
#include <git2.h>

#include <filesystem>
#include <string_view>

namespace tolv {

// An ignore file's text holds at least one line that may be a rule (not blank, not a comment).
bool ignore_text_has_rules(std::string_view text);

// A folder's own `.gitignore` is there (whatever it holds or is).
bool folder_has_ignore_file(const std::filesystem::path& folder);

// False only when `repo`'s working folder is `root` and neither info/exclude nor the user's
// excludes file holds a rule.
bool repository_wide_ignore_rules_possible(git_repository* repo, const std::filesystem::path& root);

}  // namespace tolv
