#include "git/changes/diff_collector.h"

#include <cstdint>
#include <filesystem>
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

// A working-tree file of no bytes on the new side: libgit2 1.5 frees memory it never allocated when
// it loads such a file through a filter (end-of-line conversion, `ident`), so its lines are taken
// here instead.
bool empty_worktree_file(const char* workdir, const git_diff_delta* delta) {
  if (workdir == nullptr || delta->status == GIT_DELTA_DELETED || delta->new_file.path == nullptr) return false;
  if (delta->new_file.mode != GIT_FILEMODE_BLOB && delta->new_file.mode != GIT_FILEMODE_BLOB_EXECUTABLE) return false;
  std::error_code error;
  const auto file = std::filesystem::path(workdir) / delta->new_file.path;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)) &&
         std::filesystem::file_size(file, error) == 0 && !error;
}

// The record of a delta whose new side is an empty working-tree file: every line of the old side
// deleted, as `git diff` shows it; a new empty file has no lines. The lines reach the collector
// under the diff's own delta.
struct DeltaOverride {
  const git_diff_delta* delta;
  Collector* state;
};

int on_overridden_line(const git_diff_delta*, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  auto& target = *static_cast<DeltaOverride*>(payload);
  return on_diff_line(target.delta, hunk, line, target.state);
}

int print_emptied_file(git_repository* repo, const git_diff_delta* delta, Collector& state) {
  git_diff_line header{};
  header.origin = GIT_DIFF_LINE_FILE_HDR;
  header.content = "";
  if (int rc = on_diff_line(delta, nullptr, &header, &state); rc != 0) return rc;
  const bool has_old_side = delta->status != GIT_DELTA_ADDED && delta->status != GIT_DELTA_UNTRACKED &&
                            (delta->old_file.flags & GIT_DIFF_FLAG_EXISTS) != 0 && !git_oid_is_zero(&delta->old_file.id);
  if (!has_old_side) return 0;
  Blob old_blob;
  if (int rc = git_blob_lookup(out(old_blob), repo, &delta->old_file.id); rc < 0) return rc;
  Patch patch;
  if (int rc = git_patch_from_blob_and_buffer(out(patch), old_blob.get(), delta->old_file.path, "", 0,
                                              delta->new_file.path, nullptr);
      rc < 0) {
    return rc;
  }
  if ((git_patch_get_delta(patch.get())->flags & GIT_DIFF_FLAG_BINARY) != 0) {
    state.files[state.positions.at(delta->new_file.path)].is_binary = true;
    return 0;
  }
  DeltaOverride target{delta, &state};
  return git_patch_print(patch.get(), on_overridden_line, &target);
}

}  // namespace

GitResult<std::vector<FileDiff>> collect_file_diffs(git_diff* diff, bool staged, git_repository* worktree_repo) {
  Collector state;
  state.staged = staged;
  const char* workdir = worktree_repo != nullptr ? git_repository_workdir(worktree_repo) : nullptr;
  const std::size_t count = git_diff_num_deltas(diff);
  int rc = 0;
  for (std::size_t index = 0; index < count && rc == 0; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (empty_worktree_file(workdir, delta)) {
      rc = print_emptied_file(worktree_repo, delta, state);
      continue;
    }
    Patch patch;
    rc = git_patch_from_diff(out(patch), diff, index);
    if (rc == 0 && patch) rc = git_patch_print(patch.get(), on_diff_line, &state);
  }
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
