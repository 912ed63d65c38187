#include "git/changes/diff_collector.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "git/config/config_bool.h"
#include "git/core/path_text.h"
#include "json/encode.h"

namespace tolv::git {
namespace {

struct FileCounters {
  std::size_t lines = 0;
  std::uint64_t bytes = 0;
};

struct Collector {
  bool staged = false;
  std::vector<FileDiff> files;
  std::vector<FileCounters> counters;
  std::unordered_map<std::string, std::size_t> positions;
  std::optional<std::string> error;
  bool line_without_hunk = false;
};

constexpr int kStop = 1;

void add_saturating(std::uint32_t& total) {
  if (total != std::numeric_limits<std::uint32_t>::max()) ++total;
}

std::string status_name(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_MODIFIED: return "modified";
    case GIT_DELTA_RENAMED: return "renamed";
    case GIT_DELTA_COPIED: return "copied";
    case GIT_DELTA_UNTRACKED: return "untracked";
    case GIT_DELTA_TYPECHANGE: return "typechanged";
    default: return "unknown";
  }
}

bool ends_with_line_break(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

int on_diff_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  auto& state = *static_cast<Collector*>(payload);

  const char* path_bytes = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
  if (path_bytes == nullptr) {
    state.error = "Git diff contains a file without a path";
    return kStop;
  }
  std::string path = path_bytes;
  if (!is_valid_utf8(path)) {
    state.error = "Git diff contains a non-UTF-8 path: " + escape_path_bytes(path);
    return kStop;
  }
  std::optional<std::string> old_path;
  if (delta->status == GIT_DELTA_RENAMED) {
    if (delta->old_file.path == nullptr) {
      state.error = "Git diff contains a rename without a source path";
      return kStop;
    }
    old_path = delta->old_file.path;
    if (!is_valid_utf8(*old_path)) {
      state.error = "Git diff contains a rename from a non-UTF-8 path: " + escape_path_bytes(*old_path);
      return kStop;
    }
  }

  auto [found, inserted] = state.positions.try_emplace(path, state.files.size());
  if (inserted) {
    FileDiff record;
    record.path = path;
    record.old_path = std::move(old_path);
    record.status = status_name(delta->status);
    record.is_binary = ((delta->old_file.flags | delta->new_file.flags) & GIT_DIFF_FLAG_BINARY) != 0;
    state.files.push_back(std::move(record));
    state.counters.emplace_back();
  }
  FileDiff& file = state.files[found->second];
  FileCounters& counted = state.counters[found->second];
  if (file.is_binary) return 0;

  std::string_view content(line->content, line->content_len);
  if (!is_valid_utf8(content)) {
    // Text we cannot show as UTF-8 is shown like a binary file.
    file.is_binary = true;
    file.hunks.clear();
    file.additions = 0;
    file.deletions = 0;
    return 0;
  }
  if (hunk == nullptr) return 0;

  const std::string header = hunk_header_text(static_cast<std::uint32_t>(hunk->old_start),
                                              static_cast<std::uint32_t>(hunk->old_lines),
                                              static_cast<std::uint32_t>(hunk->new_start),
                                              static_cast<std::uint32_t>(hunk->new_lines));
  if (file.hunks.empty() || file.hunks.back().header != header) {
    if (file.hunks.size() >= kMaxHunksPerFile) {
      file.preview_truncated = true;
      if (line->origin == GIT_DIFF_LINE_ADDITION) add_saturating(file.additions);
      if (line->origin == GIT_DIFF_LINE_DELETION) add_saturating(file.deletions);
      return 0;
    }
    DiffHunk opened;
    opened.old_start = static_cast<std::uint32_t>(hunk->old_start);
    opened.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
    opened.new_start = static_cast<std::uint32_t>(hunk->new_start);
    opened.new_lines = static_cast<std::uint32_t>(hunk->new_lines);
    opened.is_new_file = file.status == "added" || file.status == "copied" || file.status == "untracked";
    opened.is_deleted_file = file.status == "deleted";
    opened.header = header;
    file.hunks.push_back(std::move(opened));
  }

  auto line_number = [](int number) -> std::optional<std::uint32_t> {
    if (number < 0) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  };
  DiffLine recorded;
  switch (line->origin) {
    case GIT_DIFF_LINE_CONTEXT:
      recorded.line_type = "context";
      recorded.old_line_number = line_number(line->old_lineno);
      recorded.new_line_number = line_number(line->new_lineno);
      break;
    case GIT_DIFF_LINE_DELETION:
      add_saturating(file.deletions);
      recorded.line_type = "del";
      recorded.old_line_number = line_number(line->old_lineno);
      break;
    case GIT_DIFF_LINE_ADDITION:
      add_saturating(file.additions);
      recorded.line_type = "add";
      recorded.new_line_number = line_number(line->new_lineno);
      break;
    default:
      return 0;  // hunk headers, end-of-file markers
  }

  if (file.hunks.empty()) {
    state.line_without_hunk = true;
    return kStop;
  }
  DiffHunk& current = file.hunks.back();
  if (!ends_with_line_break(content)) current.has_no_newline_marker = true;

  if (counted.lines >= kMaxLinesPerFile || counted.bytes + content.size() > kMaxLineBytesPerFile) {
    file.preview_truncated = true;
    return 0;
  }
  ++counted.lines;
  counted.bytes += content.size();
  recorded.content = std::string(content);
  recorded.staged = state.staged && recorded.line_type != "context";
  current.lines.push_back(std::move(recorded));
  return 0;
}

}  // namespace

GitResult<std::vector<FileDiff>> collect_file_diffs(git_diff* diff, bool staged) {
  Collector state;
  state.staged = staged;
  int rc = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, on_diff_line, &state);
  if (state.error) return fail(GitError::generic(std::move(*state.error)));
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  if (state.line_without_hunk) return fail(GitError::generic("Git returned a diff line without a corresponding hunk"));
  return std::move(state.files);
}

GitStatus configure_diff_renames(git_repository* repo, git_diff* diff) {
  auto renames = read_config_bool(repo, "diff.renames");
  if (!renames) return fail(renames.error());
  if (!*renames) return ok_unit;
  git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
  options.flags = GIT_DIFF_FIND_RENAMES;
  return check(git_diff_find_similar(diff, &options));
}

}  // namespace tolv::git
