#include "git/core/special_entry_checkout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "git/core/filter_driver_config.h"
#include "git/core/index_write_lock.h"
#include "git/core/repository_open.h"
#include "git/core/shared_attribute_files.h"
#include "git/core/worktree_blob_write.h"
#include "platform/leftover_temporaries.h"
#include "util/os_error.h"
#include "util/regular_file.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

bool is_attributes_file(std::string_view path) {
  constexpr std::string_view kName = ".gitattributes";
  return path.ends_with(kName) && (path.size() == kName.size() || path[path.size() - kName.size() - 1] == '/');
}

bool is_regular_blob(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// The attributes that decide how a blob is written to the working tree, as one text: each value
// unspecified, set, unset or a string. An attribute that cannot be read makes a text that no
// lookup gives, so the file counts as changed. `line_endings_only` when none but the line-ending
// ones (text, eol, crlf) may change the bytes: no ident, filter or working-tree encoding. A
// "filter" that names no driver the configuration defines passes the file through as it is, and
// counts as unspecified.
struct FilteringAttributes {
  std::string text;
  bool line_endings_only = false;
};

FilteringAttributes filtering_attributes(git_repository* repo, const std::string& path,
                                         const std::function<bool(const char*)>& driver_defined) {
  static constexpr std::array<const char*, 6> kNames{"text", "eol", "crlf", "ident", "filter", "working-tree-encoding"};
  constexpr std::size_t kFirstReshaping = 3;  // ident
  std::array<const char*, kNames.size()> values{};
  if (git_attr_get_many(values.data(), repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), kNames.size(),
                        const_cast<const char**>(kNames.data())) < 0) {
    git_error_clear();
    return {std::string(1, '\x7f'), false};
  }
  FilteringAttributes read{{}, true};
  constexpr std::size_t kFilter = 4;
  for (std::size_t i = 0; i < values.size(); ++i) {
    git_attr_value_t kind = git_attr_value(values[i]);
    if (i == kFilter && (kind != GIT_ATTR_VALUE_STRING || !driver_defined(values[i]))) kind = GIT_ATTR_VALUE_UNSPECIFIED;
    if (i >= kFirstReshaping && kind != GIT_ATTR_VALUE_UNSPECIFIED && kind != GIT_ATTR_VALUE_FALSE) {
      read.line_endings_only = false;
    }
    switch (kind) {
      case GIT_ATTR_VALUE_UNSPECIFIED: read.text += '\x01'; break;
      case GIT_ATTR_VALUE_TRUE: read.text += '\x02'; break;
      case GIT_ATTR_VALUE_FALSE: read.text += '\x03'; break;
      case GIT_ATTR_VALUE_STRING: read.text.append("=").append(values[i]).push_back('\0'); break;
    }
  }
  return read;
}

// Whether the filters for `git_path`, under attributes that can only change line endings, ask for
// none but LF: a line of text passed through them comes out as it went in, whatever the blob.
// Those filters follow from the attributes alone, so one answer serves every path of the same.
bool keeps_lf_endings(git_repository* repo, const std::string& git_path) {
  Handle<git_filter_list, git_filter_list_free> filters;
  if (git_filter_list_load(out(filters), repo, nullptr, git_path.c_str(), GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT) < 0) {
    git_error_clear();
    return false;
  }
  if (filters == nullptr) return true;
  constexpr std::string_view kLine = "line\n";
  Buf probe;
  if (git_filter_list_apply_to_buffer(probe.get(), filters.get(), kLine.data(), kLine.size()) < 0) {
    git_error_clear();
    return false;
  }
  return probe.str() == kLine;
}

// Whether the blob `id`, written under attributes that could only change its line endings, and
// now under ones that ask for LF endings alone, is certainly written as it is now, being `size`
// bytes long. A line-ending conversion to the working tree writes either the blob's bytes or them
// with a CR put before every lone LF: the file stays as written exactly when it is as long as
// the blob.
bool written_as_stored(git_odb* odb, const git_oid& id, std::size_t size) {
  if (odb == nullptr) return false;
  std::size_t stored = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&stored, &type, odb, &id) < 0) {
    git_error_clear();
    return false;
  }
  return stored == size;
}

// An attributes file's bytes; none when there is no regular file to read.
std::optional<std::string> attributes_file_bytes(const std::filesystem::path& file) { return read_file_bytes(file); }

// A blob's bytes; none where it cannot be read.
std::optional<std::string> blob_bytes(git_repository* repo, const git_oid& id) {
  Blob blob;
  if (git_blob_lookup(out(blob), repo, &id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

// The bytes of the stage-0 entry at `path` of `index`, where there is one.
std::optional<std::string> indexed_bytes(git_repository* repo, git_index* index, const std::string& path) {
  const git_index_entry* entry = index != nullptr ? git_index_get_bypath(index, path.c_str(), 0) : nullptr;
  return entry != nullptr ? blob_bytes(repo, entry->id) : std::nullopt;
}

// Whether the configuration may have text files written with CRLF endings: core.autocrlf=true,
// core.eol=crlf, or a value libgit2 reads as it likes. Where it cannot, only an attribute asking
// for CRLF puts a CR into what a checkout writes.
bool configuration_may_write_crlf(git_repository* repo) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  int autocrlf = 0;
  const char* value = nullptr;
  if (git_config_get_bool(&autocrlf, config.get(), "core.autocrlf") == 0) {
    if (autocrlf != 0) return true;
  } else if (git_config_get_string(&value, config.get(), "core.autocrlf") == 0) {
    if (std::string_view(value) != "input") return true;
  }
  git_error_clear();
  if (git_config_get_string(&value, config.get(), "core.eol") == 0) {
    const std::string_view eol(value);
    if (eol != "lf" && eol != "native") return true;
  }
  git_error_clear();
  return false;
}

}  // namespace

SpecialEntryGuard::SpecialEntryGuard(git_repository* repo, git_checkout_options& options) : repo_(repo) {
  const char* workdir = options.target_directory != nullptr ? options.target_directory : git_repository_workdir(repo);
  if (workdir == nullptr) return;
  workdir_ = workdir;
  repo_ = repo;
  drivers_ = options.target_directory == nullptr && defines_filter_drivers(repo);
  reach_rules_.filter_drivers_defined = drivers_;
  forced_ = (options.checkout_strategy & GIT_CHECKOUT_FORCE) != 0;
  const unsigned writing = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_FORCE;
  writes_worktree_ = (options.checkout_strategy & writing) != 0 &&
                     (options.checkout_strategy & GIT_CHECKOUT_DRY_RUN) == 0 && options.target_directory == nullptr;
  leaves_index_unwritten_ = (options.checkout_strategy & (GIT_CHECKOUT_DONT_WRITE_INDEX | GIT_CHECKOUT_DONT_UPDATE_INDEX)) != 0;
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
  options.notify_cb = &SpecialEntryGuard::on_notify;
  options.notify_payload = this;
  options.progress_cb = &SpecialEntryGuard::on_progress;
  options.progress_payload = this;
}

// Called for each file the checkout plans to write, before it writes or removes any.
int SpecialEntryGuard::on_notify(git_checkout_notify_t why, const char* path, const git_diff_file*,
                                 const git_diff_file* target, const git_diff_file*, void* payload) {
  if (why != GIT_CHECKOUT_NOTIFY_UPDATED || path == nullptr) return 0;
  auto* guard = static_cast<SpecialEntryGuard*>(payload);
  if (guard->drivers_ && target != nullptr &&
      (target->mode == GIT_FILEMODE_BLOB || target->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
    if (auto smudged = smudge_ahead(guard->repo_, path, target->id); !smudged) {
      git_error_set_str(GIT_ERROR_FILTER, smudged.error().message.c_str());
      return -1;
    }
  }
  if (guard->writes_worktree_) {
    ++guard->notified_;
    if (is_attributes_file(path)) {
      guard->attributes_may_change_ = true;
      SpecialEntryGuard::AttributesFile file;
      file.path = path;
      file.notified = true;
      if (target != nullptr && is_regular_blob(target->mode)) file.target = target->id;
      guard->attribute_files_.push_back(std::move(file));
    } else if (target != nullptr && is_regular_blob(target->mode)) {
      guard->written_.push_back(Written{path, target->id, target->mode, {}});
    }
  }
  return guard->make_way(path);
}

// libgit2 reports no step done once it has planned the checkout, before it removes or writes
// anything: the moment the attributes the files are about to be written under can still be read.
void SpecialEntryGuard::on_progress(const char* path, size_t completed, size_t total, void* payload) {
  if (path != nullptr || completed != 0) return;
  auto* guard = static_cast<SpecialEntryGuard*>(payload);
  guard->read_attributes_before_writing(total);
  guard->notified_ = 0;
}

void SpecialEntryGuard::read_attributes_before_writing(std::size_t steps) {
  if (!writes_worktree_ || attributes_read_ == written_.size()) return;
  // Steps beyond the files to write are removals (or conflicts): an attributes file of the index
  // may be among them.
  std::vector<std::string> indexed;
  Index index;
  if (git_repository_index(out(index), repo_) == 0) {
    const std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(index.get(), i);
      if (git_index_entry_stage(entry) == 0 && is_attributes_file(entry->path)) indexed.emplace_back(entry->path);
    }
  }
  git_error_clear();
  if (!attributes_may_change_ && (steps <= notified_ || indexed.empty())) {
    attributes_read_ = written_.size();
    return;
  }
  attributes_may_change_ = true;
  for (auto& path : indexed) {
    const auto known = std::find_if(attribute_files_.begin(), attribute_files_.end(),
                                    [&](const AttributesFile& file) { return file.path == path; });
    if (known != attribute_files_.end()) continue;
    attribute_files_.emplace_back();
    attribute_files_.back().path = std::move(path);
  }
  // Steps beyond the files to write remove files: any attributes file not written may be among them.
  read_attribute_files(steps > notified_);
  std::vector<AttributesFileTexts> texts;
  for (const auto& file : attribute_files_) texts.push_back({file.path, file.before, file.expected});
  const FilteringChangeReach reach(texts, reach_rules_);
  const auto driver_defined = [this](const char* name) { return defines_driver(name); };
  for (; attributes_read_ < written_.size(); ++attributes_read_) {
    Written& file = written_[attributes_read_];
    if (!reach.may_reach(file.path)) continue;
    auto read = filtering_attributes(repo_, file.path, driver_defined);
    file.attributes = std::move(read.text);
    file.line_endings_only = read.line_endings_only;
  }
}

void SpecialEntryGuard::read_attribute_files(bool may_remove) {
  Index index;
  if (git_repository_index(out(index), repo_) < 0) git_error_clear();
  bool any_read = false;
  for (AttributesFile& file : attribute_files_) {
    if (file.read) continue;
    file.read = any_read = true;
    file.on_disk = attributes_file_bytes(workdir_ / file.path);
    file.before = file.on_disk ? *file.on_disk : indexed_bytes(repo_, index.get(), file.path).value_or(std::string());
    if (file.target) {
      // Unreadable, it counts as changed throughout.
      file.expected = blob_bytes(repo_, *file.target).value_or(std::string(1, '\x7f') + file.before);
    } else {
      file.expected = file.notified || may_remove ? std::string() : file.before;
    }
  }
  if (any_read) {
    reach_rules_.plain_names_may_be_macros =
        reach_rules_.plain_names_may_be_macros || shared_attribute_files_may_say(repo_, defines_macro_of_plain_name);
    reach_rules_.crlf_beside = configuration_may_write_crlf(repo_) ||
                               shared_attribute_files_may_say(repo_, may_ask_for_crlf) ||
                               other_attributes_file_above_written();
  }
}

bool SpecialEntryGuard::other_attributes_file_above_written() const {
  std::unordered_set<std::string> known;
  for (const AttributesFile& file : attribute_files_) known.insert(file.path);
  std::unordered_set<std::string> looked;
  for (const Written& file : written_) {
    std::string_view folder = file.path;
    for (;;) {
      const std::size_t slash = folder.rfind('/');
      folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
      if (!looked.emplace(folder).second) break;  // this folder and those above it are looked at
      const std::string attributes = folder.empty() ? ".gitattributes" : std::string(folder) + "/.gitattributes";
      struct stat found {};
      if (known.count(attributes) == 0 && ::lstat((workdir_ / attributes).c_str(), &found) == 0) return true;
      if (folder.empty()) break;
    }
  }
  return false;
}

GitStatus SpecialEntryGuard::write_again_under_new_attributes(git_repository* repo) {
  if (!attributes_may_change_ || written_.empty()) return ok_unit;
  bool changed = false;
  std::vector<AttributesFileTexts> unforeseen;  // what each file was expected to be after, and is
  for (const AttributesFile& file : attribute_files_) {
    auto now = attributes_file_bytes(workdir_ / file.path);
    changed = changed || now != file.on_disk;
    if (file.read) unforeseen.push_back({file.path, file.expected, std::move(now).value_or(std::string())});
  }
  if (!changed) return ok_unit;
  // A file not looked up before writing is judged by its bytes where a change no one foresaw
  // (an attributes file that is not its blob's bytes) may reach it.
  const FilteringChangeReach unforeseen_reach(unforeseen, reach_rules_);
  // libgit2 keeps the attribute files it read, and reads one again only when its size, inode or
  // time changed: the target's file written in place, as long as the one it replaced, within the
  // same instant, would still be taken for the old one.
  if (auto flushed = check(git_attr_cache_flush(repo)); !flushed) return flushed;
  forget_worktree_attribute_files();
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  Odb odb;
  if (git_repository_odb(out(odb), repo) < 0) git_error_clear();
  bool entries_changed = false;
  std::unordered_set<std::string> swept;
  const auto driver_defined = [this](const char* name) { return defines_driver(name); };
  std::unordered_map<std::string, bool> lf_only;  // per attributes text: whether they ask for LF endings alone
  for (const Written& file : written_) {
    const bool looked_up = !file.attributes.empty();
    if ((!looked_up && !unforeseen_reach.may_reach(file.path)) || has_conflict_stages(index->get(), file.path)) {
      continue;
    }
    const auto now = looked_up ? filtering_attributes(repo, file.path, driver_defined) : FilteringAttributes{};
    if (looked_up && now.text == file.attributes) continue;
    const std::filesystem::path path = workdir_ / file.path;
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
    if (looked_up && file.line_endings_only && now.line_endings_only) {
      auto known = lf_only.find(now.text);
      if (known == lf_only.end()) known = lf_only.emplace(now.text, keeps_lf_endings(repo, file.path)).first;
      if (known->second && written_as_stored(odb.get(), file.id, static_cast<std::size_t>(found.st_size))) continue;
    }
    // Where the attributes left give the bytes libgit2 wrote (eol=lf on a file stored with LF),
    // the file stays as it is.
    auto bytes = worktree_bytes_of_blob(repo, file.path, file.id);
    if (!bytes) return fail(bytes.error());
    if (static_cast<std::size_t>(found.st_size) == bytes->size() && read_file_bytes(path) == *bytes) continue;
    if (swept.insert(path.parent_path().string()).second) platform::remove_leftover_temporaries(path.parent_path());
    auto written = replace_worktree_file(repo, file.path, *bytes, file.mode);
    if (!written) return fail(written.error());
    const git_index_entry* entry = git_index_get_bypath(index->get(), file.path.c_str(), 0);
    if (entry == nullptr || entry->mode != file.mode || git_oid_equal(&entry->id, &file.id) == 0) continue;
    git_index_entry refreshed = *entry;
    set_entry_stat(refreshed, *written);
    if (auto added = check(git_index_add(index->get(), &refreshed)); !added) return added;
    entries_changed = true;
  }
  if (!entries_changed || leaves_index_unwritten_) return ok_unit;
  return write_index(index->get());
}

bool SpecialEntryGuard::defines_driver(const char* name) {
  if (!drivers_) return false;
  auto known = driver_names_.find(name);
  if (known == driver_names_.end()) {
    auto driver = read_filter_driver(repo_, name);
    known = driver_names_.emplace(name, !driver || driver->has_value()).first;
  }
  return known->second;
}

int SpecialEntryGuard::make_way(const char* path) const {
  const std::filesystem::path entry = workdir_ / path;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  const char* kind = special_file_kind(info.st_mode);
  if (kind == nullptr) return 0;
  if (!forced_) {
    git_error_set_str(GIT_ERROR_CHECKOUT, ("'" + std::string(path) + "' is " + kind +
                                           " where the checkout would write a file; move or remove it first")
                                              .c_str());
    return GIT_ECONFLICT;
  }
  if (::unlink(entry.c_str()) == 0) return 0;
  git_error_set_str(GIT_ERROR_CHECKOUT,
                    ("Failed to replace '" + std::string(path) + "', " + kind + ": " + os_error_text(errno)).c_str());
  return -1;
}

}  // namespace tolv::git
