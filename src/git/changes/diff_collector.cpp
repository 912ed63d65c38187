#include "git/changes/diff_collector.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <git2/sys/repository.h>

#include "git/changes/attribute_sources.h"
#include "git/changes/nested_repository.h"
#include "git/changes/rename_limit.h"
#include "concurrency/parallel_indexes.h"
#include "git/config/config_bool.h"
#include "git/core/buffered_worktree_reads.h"
#include "git/core/repository_open.h"
#include "git/core/path_text.h"
#include "json/encode.h"

namespace tolv::git {
namespace {

// What the collector keeps of a record while its lines come: what it recorded, and its open hunk.
struct FileCounters {
  std::size_t lines = 0;
  std::uint64_t bytes = 0;
  bool hunk_open = false;
  bool hunk_has_lines = false;
  bool no_newline_marked = false;
  std::size_t marker_at = 0;
  DiffHunk numbers;  // of the open hunk, without lines
};

struct Collector {
  bool staged = false;
  std::vector<FileDiff> files;
  std::vector<FileCounters> counters;
  std::unordered_map<std::string, std::size_t> positions;
  std::optional<std::string> error;
  bool line_without_hunk = false;
  // The delta of the line before and its record: the lines of one file come in a run.
  const git_diff_delta* last_delta = nullptr;
  std::size_t last_position = 0;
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

void treat_as_binary(FileDiff& file, FileCounters& counted) {
  file.is_binary = true;
  file.hunks_text.clear();
  file.hunks_text.shrink_to_fit();
  file.hunk_count = 0;
  file.additions = 0;
  file.deletions = 0;
  counted.hunk_open = false;
}

// Ends the text of every record's open hunk.
void close_hunks(Collector& state) {
  for (std::size_t position = 0; position < state.files.size(); ++position) {
    if (!state.counters[position].hunk_open) continue;
    write_hunk_end(state.files[position].hunks_text);
    state.counters[position].hunk_open = false;
  }
}

bool ends_with_line_break(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// The position of the delta's record, opened on its first line; a message when a path it needs is
// missing. A path that is not UTF-8 is shown as the status list shows it.
std::optional<std::size_t> record_position(const git_diff_delta* delta, Collector& state) {
  if (delta == state.last_delta) return state.last_position;
  const char* path_bytes = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
  if (path_bytes == nullptr) {
    state.error = "Git diff contains a file without a path";
    return std::nullopt;
  }
  std::string path = path_bytes;
  std::optional<std::string> old_path;
  if (delta->status == GIT_DELTA_RENAMED) {
    if (delta->old_file.path == nullptr) {
      state.error = "Git diff contains a rename without a source path";
      return std::nullopt;
    }
    old_path = path_text(delta->old_file.path);
  }

  auto [found, inserted] = state.positions.try_emplace(path, state.files.size());
  if (inserted) {
    FileDiff record;
    record.path = path_text(path);
    record.old_path = std::move(old_path);
    record.status = status_name(delta->status);
    record.is_binary = ((delta->old_file.flags | delta->new_file.flags) & GIT_DIFF_FLAG_BINARY) != 0;
    state.files.push_back(std::move(record));
    state.counters.emplace_back();
  }
  state.last_delta = delta;
  state.last_position = found->second;
  return found->second;
}

bool same_numbers(const DiffHunk& recorded, const git_diff_hunk& hunk) {
  return recorded.old_start == static_cast<std::uint32_t>(hunk.old_start) &&
         recorded.old_lines == static_cast<std::uint32_t>(hunk.old_lines) &&
         recorded.new_start == static_cast<std::uint32_t>(hunk.new_start) &&
         recorded.new_lines == static_cast<std::uint32_t>(hunk.new_lines);
}

int on_diff_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  auto& state = *static_cast<Collector*>(payload);
  const auto position = record_position(delta, state);
  if (!position) return kStop;
  FileDiff& file = state.files[*position];
  FileCounters& counted = state.counters[*position];
  if (file.is_binary) return 0;

  std::string_view content(line->content, line->content_len);
  if (!is_valid_utf8(content)) {
    // Text we cannot show as UTF-8 is shown like a binary file.
    treat_as_binary(file, counted);
    return 0;
  }
  if (hunk == nullptr) return 0;

  if (file.hunk_count == 0 || !same_numbers(counted.numbers, *hunk)) {
    if (file.hunk_count >= kMaxHunksPerFile) {
      file.preview_truncated = true;
      if (line->origin == GIT_DIFF_LINE_ADDITION) add_saturating(file.additions);
      if (line->origin == GIT_DIFF_LINE_DELETION) add_saturating(file.deletions);
      return 0;
    }
    if (counted.hunk_open) {
      write_hunk_end(file.hunks_text);
      file.hunks_text += ',';
    }
    DiffHunk& opened = counted.numbers;
    opened.old_start = static_cast<std::uint32_t>(hunk->old_start);
    opened.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
    opened.new_start = static_cast<std::uint32_t>(hunk->new_start);
    opened.new_lines = static_cast<std::uint32_t>(hunk->new_lines);
    opened.is_new_file = file.status == "added" || file.status == "copied" || file.status == "untracked";
    opened.is_deleted_file = file.status == "deleted";
    opened.header = hunk_header_text(opened.old_start, opened.old_lines, opened.new_start, opened.new_lines);
    counted.marker_at = write_hunk_start(file.hunks_text, opened);
    counted.hunk_open = true;
    counted.hunk_has_lines = false;
    counted.no_newline_marked = false;
    ++file.hunk_count;
  }

  auto line_number = [](int number) -> std::optional<std::uint32_t> {
    if (number < 0) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  };
  std::string_view line_type;
  std::optional<std::uint32_t> old_line_number, new_line_number;
  switch (line->origin) {
    case GIT_DIFF_LINE_CONTEXT:
      line_type = "context";
      old_line_number = line_number(line->old_lineno);
      new_line_number = line_number(line->new_lineno);
      break;
    case GIT_DIFF_LINE_DELETION:
      add_saturating(file.deletions);
      line_type = "del";
      old_line_number = line_number(line->old_lineno);
      break;
    case GIT_DIFF_LINE_ADDITION:
      add_saturating(file.additions);
      line_type = "add";
      new_line_number = line_number(line->new_lineno);
      break;
    default:
      return 0;  // hunk headers, end-of-file markers
  }

  if (file.hunk_count == 0) {
    state.line_without_hunk = true;
    return kStop;
  }
  if (!ends_with_line_break(content) && !counted.no_newline_marked) {
    mark_no_newline(file.hunks_text, counted.marker_at);
    counted.no_newline_marked = true;
  }

  if (counted.lines >= kMaxLinesPerFile || counted.bytes + content.size() > kMaxLineBytesPerFile) {
    file.preview_truncated = true;
    return 0;
  }
  ++counted.lines;
  counted.bytes += content.size();
  const bool staged = state.staged && line->origin != GIT_DIFF_LINE_CONTEXT;
  write_line(file.hunks_text, !counted.hunk_has_lines, line_type, content, old_line_number, new_line_number, staged);
  counted.hunk_has_lines = true;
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

// Opens the record of `delta` before any of its lines.
int open_record(const git_diff_delta* delta, Collector& state) {
  git_diff_line header{};
  header.origin = GIT_DIFF_LINE_FILE_HDR;
  header.content = "";
  return on_diff_line(delta, nullptr, &header, &state);
}

const char* record_key(const git_diff_delta* delta) {
  return delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
}

FileDiff& record_of(const git_diff_delta* delta, Collector& state) { return state.files[state.positions.at(record_key(delta))]; }

int print_emptied_file(git_repository* repo, const git_diff_delta* delta, Collector& state) {
  if (int rc = open_record(delta, state); rc != 0) return rc;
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
    record_of(delta, state).is_binary = true;
    return 0;
  }
  DeltaOverride target{delta, &state};
  return git_patch_print(patch.get(), on_overridden_line, &target);
}

// A side of a change of type as a delta of its own: a deletion or an addition in a split diff.
struct SplitPart {
  git_diff* diff;
  std::size_t index;
};

bool is_link_or_submodule(std::uint16_t mode) { return mode == GIT_FILEMODE_LINK || mode == GIT_FILEMODE_COMMIT; }

// The typechanged paths' sides, each path's deletion then its addition. A link's or a submodule's
// side comes from `as_text`, the diff made again reading every file as text: git never applies
// diff attributes to them.
class TypechangeParts {
 public:
  TypechangeParts() = default;
  TypechangeParts(git_diff* split, git_diff* as_text) {
    const std::size_t count = git_diff_num_deltas(split);
    std::unordered_map<std::string, std::vector<std::size_t>> text_parts;
    for (std::size_t index = 0; index < git_diff_num_deltas(as_text); ++index) {
      text_parts[path_of(git_diff_get_delta(as_text, index))].push_back(index);
    }
    for (std::size_t index = 0; index < count; ++index) {
      const git_diff_delta* delta = git_diff_get_delta(split, index);
      SplitPart part{split, index};
      if (is_link_or_submodule(side_of(delta).mode)) {
        for (std::size_t text_index : text_parts[path_of(delta)]) {
          if (git_diff_get_delta(as_text, text_index)->status == delta->status) part = {as_text, text_index};
        }
      }
      by_path_[path_of(delta)].push_back(part);
    }
    // git prints the old side's deletion first, whatever order a diff lists the two in.
    for (auto& [path, parts] : by_path_) {
      std::stable_partition(parts.begin(), parts.end(), [](const SplitPart& part) {
        return git_diff_get_delta(part.diff, part.index)->status == GIT_DELTA_DELETED;
      });
    }
  }

  std::vector<SplitPart> of(const char* path) const {
    const auto found = path != nullptr ? by_path_.find(path) : by_path_.end();
    return found != by_path_.end() ? found->second : std::vector<SplitPart>{};
  }

 private:
  static const git_diff_file& side_of(const git_diff_delta* delta) {
    return delta->status == GIT_DELTA_DELETED ? delta->old_file : delta->new_file;
  }
  static std::string path_of(const git_diff_delta* delta) {
    const char* path = side_of(delta).path;
    return path != nullptr ? path : "";
  }
  std::unordered_map<std::string, std::vector<SplitPart>> by_path_;
};

// A copy of `delta` under which the sides of a change of type reach its record: unflagged, as
// the sides decide whether the change is binary.
git_diff_delta unflagged(const git_diff_delta& delta) {
  constexpr auto binary = static_cast<std::uint32_t>(GIT_DIFF_FLAG_BINARY);
  git_diff_delta copy = delta;
  copy.flags &= ~binary;
  copy.old_file.flags &= ~binary;
  copy.new_file.flags &= ~binary;
  return copy;
}

int stop_at_text_not_utf8(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void*) {
  return is_valid_utf8(std::string_view(line->content, line->content_len)) ? 0 : kStop;
}

// Prints one side of a change of type (a deletion or an addition) into the record of `shown`,
// unless the side is binary (`binary` then set, nothing printed): by its bytes or its diff
// attributes (git prints "Binary files ... differ" for it), or as text that is not UTF-8, which is
// shown as binary. libgit2's code.
int print_side(git_patch* patch, const git_diff_delta* shown, Collector& state, bool& binary) {
  binary = (git_patch_get_delta(patch)->flags & GIT_DIFF_FLAG_BINARY) != 0;
  if (binary) return 0;
  if (const int rc = git_patch_print(patch, stop_at_text_not_utf8, nullptr); rc != 0) {
    binary = rc == kStop;
    return binary ? 0 : rc;
  }
  DeltaOverride target{shown, &state};
  return git_patch_print(patch, on_overridden_line, &target);
}

// The record of a change of type one of whose sides is binary: binary, as git counts the change
// ("-" for both counts), keeping the lines of the other side, which git prints all the same.
void mark_binary_keeping_lines(Collector& state, const git_diff_delta* delta) {
  FileDiff& file = record_of(delta, state);
  file.is_binary = true;
  file.additions = 0;
  file.deletions = 0;
}

// A typechanged file's lines under its one record, as git prints the change: the old side
// deleted, then the new side added (a link's target, a submodule's "Subproject commit" line),
// each side's lines unless that side is binary (`print_side`); a binary side makes the record
// binary and leaves the other side's lines in it.
int print_typechange(const git_diff_delta* delta, const std::vector<SplitPart>& parts, git_repository* worktree_repo,
                     Collector& state) {
  const git_diff_delta shown = unflagged(*delta);
  // The copy's address may be an earlier copy's.
  state.last_delta = nullptr;
  if (int rc = open_record(&shown, state); rc != 0) return rc;
  const char* workdir = worktree_repo != nullptr ? git_repository_workdir(worktree_repo) : nullptr;
  bool binary_side = false;
  int rc = 0;
  for (const SplitPart& part : parts) {
    const git_diff_delta* side = git_diff_get_delta(part.diff, part.index);
    if (empty_worktree_file(workdir, side)) {
      // No lines to add; binary all the same where diff attributes say so.
      binary_side = binary_side || attributes_make_binary(worktree_repo, side->new_file.path);
      continue;
    }
    Patch patch;
    EmptiedWorktreeFilesFail not_empty_when_looked_at;
    if (rc = git_patch_from_diff(out(patch), part.diff, part.index); rc < 0) break;
    if (!patch) continue;
    bool binary = false;
    if (rc = print_side(patch.get(), &shown, state, binary); rc != 0) break;
    binary_side = binary_side || binary;
  }
  if (rc == 0 && binary_side) mark_binary_keeping_lines(state, &shown);
  state.last_delta = nullptr;
  return rc;
}

// Whether every side the delta has is a link or a submodule: git reads those as text whatever the
// diff attributes say (a link's target, a submodule's "Subproject commit" line).
bool only_links_and_submodules(const git_diff_delta* delta) {
  auto not_a_file = [](const git_diff_file& side) { return is_link_or_submodule(side.mode); };
  switch (delta->status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED:
      return not_a_file(delta->new_file);
    case GIT_DELTA_DELETED:
      return not_a_file(delta->old_file);
    case GIT_DELTA_MODIFIED:
    case GIT_DELTA_TYPECHANGE:
    case GIT_DELTA_RENAMED:
    case GIT_DELTA_COPIED:
      return not_a_file(delta->old_file) && not_a_file(delta->new_file);
    default:
      return false;
  }
}

bool moved_unchanged(const git_diff_delta* delta) {
  return (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) &&
         git_oid_equal(&delta->old_file.id, &delta->new_file.id);
}

// The files of links and submodules that came out binary: diff attributes did it. (No rename or
// copy of a link with a changed target reaches here: git and libgit2 pair links only when their
// targets are equal, so such a link is a deletion and an addition.)
std::vector<const git_diff_delta*> binary_by_attributes(git_diff* diff, const Collector& state) {
  std::vector<const git_diff_delta*> found;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (!only_links_and_submodules(delta) || record_key(delta) == nullptr) continue;
    if ((delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) && !moved_unchanged(delta)) continue;
    const auto position = state.positions.find(record_key(delta));
    if (position != state.positions.end() && state.files[position->second].is_binary) found.push_back(delta);
  }
  return found;
}

// A file deleted from the working tree whose place a repository of its own took (at commit
// `head`), as git shows the change of type: the file's lines deleted, then the submodule's line.
int print_replaced_by_repository(git_repository* repo, git_diff* diff, std::size_t index, const git_oid& head,
                                 Collector& state) {
  const git_diff_delta* deleted = git_diff_get_delta(diff, index);
  git_diff_delta changed = unflagged(*deleted);
  changed.status = GIT_DELTA_TYPECHANGE;
  changed.new_file.path = deleted->old_file.path;
  changed.new_file.mode = GIT_FILEMODE_COMMIT;
  changed.new_file.id = head;
  changed.new_file.flags = GIT_DIFF_FLAG_VALID_ID | GIT_DIFF_FLAG_EXISTS;
  // The copy's address may be an earlier copy's.
  state.last_delta = nullptr;
  if (int rc = open_record(&changed, state); rc != 0) return rc;
  Patch patch;
  if (deleted->old_file.mode == GIT_FILEMODE_LINK) {
    // A link's target, read as text whatever the diff attributes say, as git reads it.
    Blob target;
    git_diff_options as_text = GIT_DIFF_OPTIONS_INIT;
    as_text.flags = GIT_DIFF_FORCE_TEXT;
    if (int rc = git_blob_lookup(out(target), repo, &deleted->old_file.id); rc < 0) return rc;
    if (int rc = git_patch_from_blobs(out(patch), target.get(), deleted->old_file.path, nullptr, deleted->old_file.path,
                                      &as_text);
        rc < 0) {
      return rc;
    }
  } else if (int rc = git_patch_from_diff(out(patch), diff, index); rc < 0) {
    return rc;
  }
  // A binary file adds no lines (git prints it apart); the submodule's line follows all the same.
  bool binary_file = false;
  if (patch) {
    if (int rc = print_side(patch.get(), &changed, state, binary_file); rc != 0) return rc;
  }
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &head);
  const std::string line = std::string("Subproject commit ") + hex + "\n";
  Patch added;
  if (int rc = git_patch_from_buffers(out(added), nullptr, 0, changed.old_file.path, line.data(), line.size(),
                                     changed.new_file.path, nullptr);
      rc < 0) {
    return rc;
  }
  DeltaOverride target{&changed, &state};
  if (int rc = git_patch_print(added.get(), on_overridden_line, &target); rc != 0) return rc;
  if (binary_file) mark_binary_keeping_lines(state, &changed);
  state.last_delta = nullptr;
  return 0;
}

// A tree diff's files printed over threads: each thread, with a repository handle of its own,
// prints its run of files from their blobs, as git_patch_from_diff prints them, into a collector
// of its own.
constexpr std::size_t kTreeFilesPerWorker = 64;

bool is_blob_side(const git_diff_file& file) {
  return file.mode == GIT_FILEMODE_BLOB || file.mode == GIT_FILEMODE_BLOB_EXECUTABLE || file.mode == GIT_FILEMODE_LINK;
}

// Whether the delta's file can be printed from its blobs alone: blobs on each side it has (no
// submodule, no change of type).
bool printable_from_blobs(const git_diff_delta* delta) {
  switch (delta->status) {
    case GIT_DELTA_ADDED:
      return is_blob_side(delta->new_file);
    case GIT_DELTA_DELETED:
      return is_blob_side(delta->old_file);
    case GIT_DELTA_MODIFIED:
    case GIT_DELTA_RENAMED:
      return is_blob_side(delta->old_file) && is_blob_side(delta->new_file);
    default:
      return false;
  }
}

// Whether no two deltas share a path, and each has both paths: each then gives one record.
bool one_delta_per_path(const std::vector<git_diff_delta>& deltas) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(deltas.size());
  for (const git_diff_delta& delta : deltas) {
    if (delta.old_file.path == nullptr || delta.new_file.path == nullptr) return false;
    if (!paths.insert(delta.new_file.path).second) return false;
  }
  return true;
}

// libgit2's order of a diff's deltas: by path (a rename's new one), case aside when the diff
// ignores case, then by status.
bool delta_before(const git_diff_delta& a, const git_diff_delta& b, bool ignore_case) {
  auto path = [](const git_diff_delta& delta) {
    const bool new_path = delta.old_file.path == nullptr || delta.status == GIT_DELTA_ADDED ||
                          delta.status == GIT_DELTA_RENAMED || delta.status == GIT_DELTA_COPIED;
    return new_path ? delta.new_file.path : delta.old_file.path;
  };
  const int order = ignore_case ? strcasecmp(path(a), path(b)) : std::strcmp(path(a), path(b));
  return order != 0 ? order < 0 : static_cast<int>(a.status) < static_cast<int>(b.status);
}

// The deltas of a tree diff as they read once `kept` is applied, each with its index in the diff:
// a rename's target as the rename of its source, the source gone, as libgit2's search leaves
// them; then, as it does, sorted again.
struct PrintedDeltas {
  std::vector<git_diff_delta> deltas;
  std::vector<std::size_t> indexes;
};

PrintedDeltas deltas_with_renames(git_diff* diff, const std::vector<KeptRename>& kept) {
  std::unordered_map<const git_diff_delta*, const KeptRename*> targets;
  std::unordered_set<const git_diff_delta*> sources;
  for (const KeptRename& rename : kept) {
    targets.emplace(rename.target, &rename);
    sources.insert(rename.source);
  }
  PrintedDeltas printed;
  const std::size_t count = git_diff_num_deltas(diff);
  printed.deltas.reserve(count);
  printed.indexes.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (sources.contains(delta)) continue;
    git_diff_delta copy = *delta;
    if (const auto target = targets.find(delta); target != targets.end()) {
      copy.status = GIT_DELTA_RENAMED;
      copy.similarity = target->second->similarity;
      copy.nfiles = 2;
      copy.old_file = target->second->source->old_file;
    }
    printed.deltas.push_back(copy);
    printed.indexes.push_back(index);
  }
  if (kept.empty()) return printed;
  const bool ignore_case = git_diff_is_sorted_icase(diff) != 0;
  std::vector<std::size_t> order(printed.deltas.size());
  for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return delta_before(printed.deltas[a], printed.deltas[b], ignore_case);
  });
  PrintedDeltas sorted;
  sorted.deltas.reserve(order.size());
  sorted.indexes.reserve(order.size());
  for (std::size_t at : order) {
    sorted.deltas.push_back(printed.deltas[at]);
    sorted.indexes.push_back(printed.indexes[at]);
  }
  return sorted;
}

// A copy of the diff's delta under which a patch of its blobs reaches the collector: the diff's
// paths and status, with the binary flags the patch found.
struct BlobPrint {
  git_diff_delta delta;
  Collector* state;
};

void take_binary_flags(git_diff_delta& delta, const git_diff_delta& printed) {
  constexpr std::uint32_t binary = GIT_DIFF_FLAG_BINARY;
  delta.flags |= printed.flags & binary;
  delta.old_file.flags |= printed.old_file.flags & binary;
  delta.new_file.flags |= printed.new_file.flags & binary;
}

int on_blob_line(const git_diff_delta*, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  auto& target = *static_cast<BlobPrint*>(payload);
  return on_diff_line(&target.delta, hunk, line, target.state);
}

// Room in the record's text for the patch's lines, within what a file may record, so that the
// text is not copied as it grows.
void reserve_text(git_patch* patch, FileDiff& file) {
  constexpr std::size_t kLineMembers = 100;  // a line's member names, numbers and flags
  constexpr std::size_t kHunkMembers = 200;
  std::size_t context = 0, additions = 0, deletions = 0;
  if (git_patch_line_stats(&context, &additions, &deletions, patch) < 0) {
    git_error_clear();
    return;
  }
  const std::size_t lines = std::min(context + additions + deletions, kMaxLinesPerFile);
  const std::size_t bytes = std::min<std::size_t>(git_patch_size(patch, 1, 0, 0), kMaxLineBytesPerFile);
  file.hunks_text.reserve(file.hunks_text.size() + bytes + lines * kLineMembers +
                          std::min(git_patch_num_hunks(patch), kMaxHunksPerFile) * kHunkMembers);
}

// A patch of the blobs' bytes with no attribute looked up: a patch of blobs looks the "diff"
// attribute of each side up in their repository (of the path "file" where it is given none), a
// patch of buffers in none. An absent blob is an absent side.
int patch_without_attributes(Patch& patch, const git_blob* old_blob, const git_blob* new_blob,
                             const git_diff_options& options) {
  auto bytes = [](const git_blob* blob) -> const void* {
    if (blob == nullptr) return nullptr;
    const void* content = git_blob_rawcontent(blob);
    return content != nullptr ? content : "";
  };
  auto size = [](const git_blob* blob) { return blob != nullptr ? static_cast<std::size_t>(git_blob_rawsize(blob)) : 0; };
  return git_patch_from_buffers(out(patch), bytes(old_blob), size(old_blob), nullptr, bytes(new_blob), size(new_blob),
                                nullptr, &options);
}

// A side's path goes to libgit2 only where `lookups` (`diff_attribute_lookups`) says an attributes
// file could set its "diff" attribute: without it the patch is made from the blobs' bytes and
// looks up no attribute (the records take the paths of the diff's delta).
int print_from_blobs(git_repository* repo, const git_diff_delta* delta, const git_diff_options& options,
                     std::uint8_t lookups, std::uint32_t attribute_flags, Collector& state) {
  git_diff_options own = options;
  if (only_links_and_submodules(delta)) own.flags |= GIT_DIFF_FORCE_TEXT;
  if ((own.flags & (GIT_DIFF_FORCE_TEXT | GIT_DIFF_FORCE_BINARY)) == 0) own.flags |= attribute_flags;
  const char* old_path = (lookups & kLookUpOldPath) != 0 ? delta->old_file.path : nullptr;
  const char* new_path = (lookups & kLookUpNewPath) != 0 ? delta->new_file.path : nullptr;
  // One path (a side absent, or both the same): its attribute looked up once for both sides, not
  // by libgit2 for each (a side's driver only forces text or binary, unless the options do).
  const char* one_path = new_path != nullptr ? new_path : old_path;
  if (one_path != nullptr && (old_path == nullptr || new_path == nullptr || std::string_view(old_path) == new_path) &&
      (delta->status == GIT_DELTA_ADDED || delta->status == GIT_DELTA_DELETED ||
       std::string_view(delta->old_file.path) == delta->new_file.path)) {
    if ((own.flags & (GIT_DIFF_FORCE_TEXT | GIT_DIFF_FORCE_BINARY)) == 0) {
      auto forced = diff_attribute_flags(repo, one_path);
      if (!forced) return GIT_ERROR;
      own.flags |= *forced;
    }
    old_path = new_path = nullptr;
  }
  BlobPrint target{*delta, &state};
  // The record opens as the diff's file header opens it, also for a rename of the same content,
  // which a patch of two equal blobs does not print. The copy's address may be an earlier file's.
  state.last_delta = nullptr;
  if (old_path == nullptr && new_path == nullptr && (own.flags & GIT_DIFF_FORCE_BINARY) != 0 &&
      (own.flags & GIT_DIFF_FORCE_TEXT) == 0) {
    // Binary by its attributes whatever its bytes: a patch would mark both sides binary and print
    // no line, so, as git does, no blob is read.
    target.delta.flags |= GIT_DIFF_FLAG_BINARY;
    target.delta.old_file.flags |= GIT_DIFF_FLAG_BINARY;
    target.delta.new_file.flags |= GIT_DIFF_FLAG_BINARY;
    return open_record(&target.delta, state);
  }
  Blob old_blob, new_blob;
  if (delta->status != GIT_DELTA_ADDED) {
    if (int rc = git_blob_lookup(out(old_blob), repo, &delta->old_file.id); rc < 0) return rc;
  }
  if (delta->status != GIT_DELTA_DELETED) {
    if (int rc = git_blob_lookup(out(new_blob), repo, &delta->new_file.id); rc < 0) return rc;
  }
  Patch patch;
  if (old_path != nullptr || new_path != nullptr) {
    if (int rc = git_patch_from_blobs(out(patch), old_blob.get(), old_path, new_blob.get(), new_path, &own); rc < 0) {
      return rc;
    }
  } else if (int rc = patch_without_attributes(patch, old_blob.get(), new_blob.get(), own); rc < 0) {
    return rc;
  }
  take_binary_flags(target.delta, *git_patch_get_delta(patch.get()));
  if (int rc = open_record(&target.delta, state); rc != 0) return rc;
  reserve_text(patch.get(), record_of(&target.delta, state));
  return git_patch_print(patch.get(), on_blob_line, &target);
}

// The finished record of `path` in `from`, moved out, if it has one.
std::optional<FileDiff> take_record(Collector& from, const char* path) {
  const auto found = from.positions.find(path);
  if (found == from.positions.end()) return std::nullopt;
  return std::move(from.files[found->second]);
}

std::vector<std::string> typechanged_paths(git_diff* diff, const std::vector<std::size_t>& indexes) {
  std::vector<std::string> paths;
  for (std::size_t index : indexes) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta->status == GIT_DELTA_TYPECHANGE && delta->new_file.path != nullptr) paths.emplace_back(delta->new_file.path);
  }
  return paths;
}

// Prints the deltas of `diff` at `indexes`, in that order, in one pass into `state`: libgit2's
// code (non-zero stops), or the failure to make a split diff.
GitResult<int> print_in_one_pass(git_diff* diff, const std::vector<std::size_t>& indexes, const TypechangeSplit& split,
                                 git_repository* worktree_repo, Collector& state) {
  const char* workdir = worktree_repo != nullptr ? git_repository_workdir(worktree_repo) : nullptr;

  Diff split_diff, split_as_text;
  TypechangeParts split_parts;
  if (auto paths = typechanged_paths(diff, indexes); !paths.empty()) {
    auto made = split(paths, false);
    if (!made) return fail(made.error());
    auto made_as_text = split(std::move(paths), true);
    if (!made_as_text) return fail(made_as_text.error());
    split_diff = std::move(made.value());
    split_as_text = std::move(made_as_text.value());
    split_parts = TypechangeParts(split_diff.get(), split_as_text.get());
  }

  int rc = 0;
  for (std::size_t at = 0; at < indexes.size() && rc == 0; ++at) {
    const std::size_t index = indexes[at];
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta->status == GIT_DELTA_TYPECHANGE && split_diff) {
      rc = print_typechange(delta, split_parts.of(delta->new_file.path), worktree_repo, state);
      continue;
    }
    if (empty_worktree_file(workdir, delta)) {
      rc = print_emptied_file(worktree_repo, delta, state);
      continue;
    }
    // An untracked folder (a repository of its own) has no lines, whatever diff attributes say.
    if (delta->status == GIT_DELTA_UNTRACKED && delta->new_file.mode == GIT_FILEMODE_TREE) continue;
    if (workdir != nullptr && delta->status == GIT_DELTA_DELETED && delta->old_file.mode != GIT_FILEMODE_COMMIT) {
      if (auto head = nested_repository_head(std::filesystem::path(workdir) / delta->old_file.path)) {
        rc = print_replaced_by_repository(worktree_repo, diff, index, *head, state);
        continue;
      }
    }
    Patch patch;
    // Files found empty just now went to print_emptied_file.
    std::optional<EmptiedWorktreeFilesFail> not_empty_when_looked_at;
    if (workdir != nullptr) not_empty_when_looked_at.emplace();
    rc = git_patch_from_diff(out(patch), diff, index);
    if (rc == 0 && patch) rc = git_patch_print(patch.get(), on_diff_line, &state);
  }
  // Links and submodules that diff attributes made binary: their lines again, read as text.
  if (auto again = rc == 0 && !state.error ? binary_by_attributes(diff, state) : std::vector<const git_diff_delta*>{};
      !again.empty()) {
    // Each record starts afresh; a link moved unchanged has no lines, the others take the lines
    // of their path's deltas, as a change of type does.
    std::vector<std::string> paths;
    for (const git_diff_delta* delta : again) {
      const std::size_t position = state.positions.at(record_key(delta));
      FileDiff afresh;
      afresh.path = std::move(state.files[position].path);
      afresh.old_path = std::move(state.files[position].old_path);
      afresh.status = std::move(state.files[position].status);
      state.files[position] = std::move(afresh);
      state.counters[position] = {};
      if (!moved_unchanged(delta)) paths.emplace_back(record_key(delta));
    }
    if (!paths.empty()) {
      auto made = split(std::move(paths), true);
      if (!made) return fail(made.error());
      const TypechangeParts parts(made->get(), made->get());
      for (std::size_t i = 0; i < again.size() && rc == 0; ++i) {
        if (!moved_unchanged(again[i])) {
          rc = print_typechange(again[i], parts.of(record_key(again[i])), worktree_repo, state);
        }
      }
    }
  }
  close_hunks(state);
  return rc;
}

}  // namespace

git_diff_options typechange_split_options(git_diff_options options, const StrArrayView& paths, bool as_text) {
  options.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_TYPECHANGE_TREES);
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  if (as_text) options.flags |= GIT_DIFF_FORCE_TEXT;
  options.pathspec = *paths.get();
  return options;
}

GitResult<std::vector<FileDiff>> collect_file_diffs(git_diff* diff, bool staged, const TypechangeSplit& split,
                                                    git_repository* worktree_repo) {
  Collector state;
  state.staged = staged;
  std::vector<std::size_t> indexes(git_diff_num_deltas(diff));
  for (std::size_t index = 0; index < indexes.size(); ++index) indexes[index] = index;
  auto rc = print_in_one_pass(diff, indexes, split, worktree_repo, state);
  if (!rc) return fail(rc.error());
  if (state.error) return fail(GitError::generic(std::move(*state.error)));
  if (*rc < 0) return fail(GitError::from_libgit2(*rc));
  if (state.line_without_hunk) return fail(GitError::generic("Git returned a diff line without a corresponding hunk"));
  return std::move(state.files);
}

bool tree_diff_spreads(std::size_t count) { return std::min(count / kTreeFilesPerWorker, parallel_worker_count()) >= 2; }

std::optional<std::vector<FileDiff>> collect_tree_diff_over_threads(git_repository* repo, git_diff* diff,
                                                                    const git_diff_options& options,
                                                                    const TypechangeSplit& split,
                                                                    std::optional<Index> index,
                                                                    const std::vector<KeptRename>& kept) {
  const std::size_t workers = std::min(git_diff_num_deltas(diff) / kTreeFilesPerWorker, parallel_worker_count());
  if (workers < 2) return std::nullopt;
  const PrintedDeltas printed = deltas_with_renames(diff, kept);
  if (!one_delta_per_path(printed.deltas)) return std::nullopt;
  const std::size_t count = printed.deltas.size();
  std::vector<const git_diff_delta*> deltas(count);
  std::vector<std::size_t> apart;  // what one pass prints: submodules, changes of type
  for (std::size_t at = 0; at < count; ++at) {
    deltas[at] = &printed.deltas[at];
    if (!printable_from_blobs(deltas[at])) apart.push_back(printed.indexes[at]);
  }
  // The files printed apart come first, on this thread, through the diff itself (they are in no
  // rename); their records then take their places among the others.
  Collector printed_apart;
  if (!apart.empty()) {
    auto rc = print_in_one_pass(diff, apart, split, nullptr, printed_apart);
    if (!rc || *rc != 0 || printed_apart.error || printed_apart.line_without_hunk) {
      git_error_clear();
      return std::nullopt;
    }
  }
  const DiffAttributeLookups lookups = diff_attribute_lookups(repo, deltas, std::move(index));
  const bool any_lookup = std::any_of(lookups.sides.begin(), lookups.sides.end(), [](std::uint8_t sides) { return sides != 0; });
  // Each thread takes the next file when it is done with one, so that a few large files side by
  // side do not leave one thread with most of the work; each file's record goes to its place.
  std::vector<std::optional<FileDiff>> records(count);
  std::vector<Collector> states(workers);
  std::vector<std::optional<Repository>> handles(workers);
  std::atomic<bool> failed{false};
  for_each_index_parallel(count, workers, [&](std::size_t worker, std::size_t at) {
    if (failed) return;
    if (worker != 0 && !handles[worker]) {
      auto opened = reopen_repository(repo);
      if (!opened) {
        failed = true;
        return;
      }
      handles[worker] = std::move(opened.value());
      // Attribute lookups read the index for its ".gitattributes" files alone: an index of those,
      // not the whole index read again by each thread.
      if (any_lookup && lookups.indexed_files) {
        if (auto index = attributes_index(*lookups.indexed_files)) {
          if (git_repository_set_index(handles[worker]->get(), index->get()) < 0) git_error_clear();
        }
      }
    }
    git_repository* own = worker == 0 ? repo : handles[worker]->get();
    Collector& state = states[worker];
    if (!printable_from_blobs(deltas[at])) {
      records[at] = take_record(printed_apart, record_key(deltas[at]));
      return;
    }
    if (print_from_blobs(own, deltas[at], options, lookups.sides[at], lookups.flags[at], state) != 0 || state.error ||
        state.line_without_hunk) {
      // The answer to give is the first file's failure as one pass meets it.
      git_error_clear();
      failed = true;
      return;
    }
    close_hunks(state);
    if (!state.files.empty()) records[at] = std::move(state.files.front());
    state.files.clear();
    state.counters.clear();
    state.positions.clear();
    state.last_delta = nullptr;
  });
  if (failed) return std::nullopt;
  std::vector<FileDiff> files;
  files.reserve(count);
  for (auto& record : records) {
    if (record) files.push_back(std::move(*record));
  }
  return files;
}

git_diff_find_options tree_rename_options() {
  git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
  options.flags = GIT_DIFF_FIND_RENAMES;
  return options;
}

GitStatus configure_diff_renames(git_repository* repo, git_diff* diff, std::vector<KeptRename>* kept) {
  auto renames = read_config_bool(repo, "diff.renames");
  if (!renames) return fail(renames.error());
  if (!*renames) return ok_unit;
  return find_renames_within_limit(repo, diff, tree_rename_options(), kept);
}

GitStatus apply_kept_tree_renames(git_diff* diff, const std::vector<KeptRename>& kept) {
  return apply_kept_renames(diff, tree_rename_options(), kept);
}

}  // namespace tolv::git
