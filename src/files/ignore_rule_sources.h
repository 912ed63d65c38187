#pragma once
// Where a repository's ignore rules can come from: the `.gitignore` files of the folders from the
// working folder down to an entry, the repository's info/exclude and the user's excludes file.
// A rule can only ignore a path that ends in the literal text after the rule's last wildcard, so
// a walk need not ask libgit2 about entries whose paths end in none of these. Every answer here
// errs towards "may be ignored".
#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

class IgnoreRuleEnds {
 public:
  // The rules of one ignore file.
  void add_rules(std::string_view text);
  // A source that could not be read: any path may be ignored.
  void add_unknown() { any_ = true; }
  // False only when no rule added can ignore `path` (a path ending in the entry's own path).
  bool may_ignore(std::string_view path) const;

 private:
  bool any_ = false;
  std::vector<std::string> ends_;  // ASCII letters in lower case
};

// `folder` has a `.gitignore` of its own (whatever it holds or is).
bool folder_has_ignore_file(const std::filesystem::path& folder);

// Adds the rules of `folder`'s own `.gitignore`, if it has one.
void add_folder_ignore_file(IgnoreRuleEnds& ends, const std::filesystem::path& folder);

// The rules of info/exclude and of the user's excludes file; any path may be ignored unless
// `repo`'s working folder is `root`.
IgnoreRuleEnds repository_wide_ignore_rules(git_repository* repo, const std::filesystem::path& root);

}  // namespace tolv
