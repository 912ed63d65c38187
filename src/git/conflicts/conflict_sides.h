#pragma once
// The conflict stages of one file in the index: reading them as previews, and resolving the
// conflict by taking one stage whole (or deleting the file when that stage does not exist).
// Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct ConflictContents {
  std::string base;
  std::string ours;
  std::string theirs;
  bool has_base = false;
  bool has_ours = false;
  bool has_theirs = false;
  bool is_binary = false;
  bool truncated = false;
};

Json to_json_value(const ConflictContents& contents);

enum class ConflictSide { Base = 1, Ours = 2, Theirs = 3 };  // the index stage each names

// Exactly "base", "ours" or "theirs".
GitResult<ConflictSide> parse_conflict_side(std::string_view text);

// `relative` is a path checked by validate_repo_relative_path.
GitResult<ConflictContents> read_conflict_sides(const std::filesystem::path& repo_path,
                                                const std::filesystem::path& relative);

// Takes the side's stage as the resolved entry and checks it out over the working file, or
// deletes the working file when that stage does not exist; the index is written last.
GitStatus write_conflict_side(const std::filesystem::path& repo_path, const std::filesystem::path& relative,
                              ConflictSide side);

// Tries once more to remove a link whose first removal failed (the link itself, never its
// target); the second try's error, if any.
std::error_code retry_link_removal(const std::filesystem::path& link);

}  // namespace tolv::git
