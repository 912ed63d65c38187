#pragma once
// Every tag of a repository, in the order libgit2's reference iteration yields them. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct TagInfo {
  std::string name;  // short name; its escaped bytes when not UTF-8
  bool name_is_utf8 = true;
  std::string oid;  // what the reference resolves to, never peeled further
  std::optional<std::string> message;  // annotated tags only
  std::optional<std::string> tagger;   // "name <email>" of an annotated tag with a tagger
  bool is_annotated = false;
};

Json to_json_value(const TagInfo& tag);

// A reference that stops the iteration ends the list without an error.
GitResult<std::vector<TagInfo>> collect_tags(const std::filesystem::path& repo_path);

}  // namespace tolv::git
