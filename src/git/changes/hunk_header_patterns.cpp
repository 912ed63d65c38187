/*
 * Finds the diff drivers whose configured hunk-header pattern is unusable, then looks for a file
 * in the diff that would be shown under one of them. The first step reads configuration alone and,
 * when it finds nothing, ends the work before a delta is touched. Otherwise a Checker takes the
 * two sides of a delta, resolves their drivers from attributes, and reads content only once a bad
 * pattern is known to apply. Failed configuration reads are cleared and count as unset, while
 * failed attribute lookups are passed on.
 */
#include "git/changes/hunk_header_patterns.h"

#include <regex.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/text_file.h"

namespace tolv::git {
namespace {

// git's own drivers, each with a pattern of its own unless the configuration gives another.
constexpr std::array<std::string_view, 25> kBuiltInDrivers = {
    "ada",    "bash",   "bibtex", "cpp",  "csharp", "css",    "dts",  "elixir", "fortran",
    "fountain", "golang", "html", "java", "kotlin", "markdown", "matlab", "objc", "pascal",
    "perl",   "php",    "python", "ruby", "rust",   "scheme", "tex"};

// git's message for `value` as it compiles its lines (one expression a line, a leading "!"
// negating it, never the last), or none when every line compiles.
std::optional<std::string> pattern_failure(std::string_view value, int flags) {
  while (true) {
    const auto end = value.find('\n');
    const bool last = end == std::string_view::npos;
    if (value.starts_with('!')) {
      if (last) return "Last expression must not be negated: " + std::string(value);
      value.remove_prefix(1);
    }
    const std::string expression(value.substr(0, end));
    regex_t compiled;
    if (regcomp(&compiled, expression.c_str(), flags) != 0) return "Invalid regexp to look for hunk header: " + expression;
    regfree(&compiled);
    if (last) return std::nullopt;
    value.remove_prefix(end + 1);
  }
}

// Any failure, an unset key included, reads as none. The error is cleared so that it is not later
// reported for a different call.
std::optional<std::string> config_string(git_config* config, const std::string& name) {
  Buf value;
  if (git_config_get_string_buf(value.get(), config, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(value.get()->ptr, value.get()->size);
}

// git tells binary content by a NUL in this many first bytes.
constexpr std::size_t kFirstBytes = 8000;

bool is_regular(std::uint16_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// How a side's "diff" attribute reads: the driver's name, "" for none, or binary.
struct SideDriver {
  bool binary = false;
  std::string name;
};

// Keeps what is the same for a whole diff: the bad drivers with their messages, a configuration
// snapshot and the working directory. The repository must outlive it, as `repo_` and `worktree_`
// are borrowed. `config_` stays null when the snapshot fails, so it is tested before use.
class Checker {
 public:
  Checker(git_repository* repo, std::unordered_map<std::string, std::string> unusable, bool worktree_new_side)
      : repo_(repo), unusable_(std::move(unusable)), worktree_(worktree_new_side ? git_repository_workdir(repo) : nullptr) {
    if (git_repository_config_snapshot(out(config_), repo) < 0) git_error_clear();
  }

  // git's failure for the part of a file made of these sides (a null side is absent).
  GitStatus check(const git_diff_file* old_side, const git_diff_file* new_side) {
    if ((old_side != nullptr && !is_regular(old_side->mode)) || (new_side != nullptr && !is_regular(new_side->mode))) {
      return ok_unit;
    }
    auto old_driver = old_side != nullptr ? driver_of(old_side->path) : SideDriver{};
    auto new_driver = new_side != nullptr ? driver_of(new_side->path) : SideDriver{};
    if (!old_driver || !new_driver) return fail(GitError::from_libgit2(GIT_ERROR));
    // The old side's pattern, else the new side's.
    const std::string& used = has_pattern(old_driver->name) ? old_driver->name : new_driver->name;
    // This lookup comes before the byte checks, as those read a file or a blob and matter only
    // once there is a message to give. An empty name is never a key, since the configuration
    // expression demands at least one character there.
    const auto failure = unusable_.find(used);
    if (failure == unusable_.end()) return ok_unit;
    if (old_driver->binary || new_driver->binary || binary_bytes(old_side, false) || binary_bytes(new_side, true)) {
      return ok_unit;
    }
    return fail(GitError::generic(failure->second));
  }

 private:
  // The attribute is sorted by kind: "-diff" is false and means binary, "diff=cpp" is a string and
  // names a driver. A bare "diff" and no attribute at all both give an empty name that is not
  // binary. The string is copied, as libgit2 owns it.
  std::optional<SideDriver> driver_of(const char* path) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo_, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, "diff") < 0) return std::nullopt;
    SideDriver driver;
    switch (git_attr_value(value)) {
      case GIT_ATTR_VALUE_FALSE:
        driver.binary = true;
        break;
      case GIT_ATTR_VALUE_STRING:
        driver.name = value;
        driver.binary = driver_binary(driver.name);
        break;
      default:
        break;
    }
    return driver;
  }

  bool driver_binary(const std::string& name) {
    int binary = 0;
    if (!config_ || git_config_get_bool(&binary, config_.get(), ("diff." + name + ".binary").c_str()) < 0) {
      git_error_clear();
      return false;
    }
    return binary != 0;
  }

  // A pattern counts whether usable or not, so an old side whose pattern compiles hides a broken
  // one on the new side: with "cpp" as the old driver, the file passes whatever the new driver
  // holds. Names in `unusable_` are known to have a configured pattern, and built-in ones need no
  // configuration.
  bool has_pattern(const std::string& name) const {
    if (name.empty()) return false;
    if (unusable_.contains(name)) return true;
    if (std::find(kBuiltInDrivers.begin(), kBuiltInDrivers.end(), name) != kBuiltInDrivers.end()) return true;
    return config_ && (config_string(config_.get(), "diff." + name + ".xfuncname") ||
                       config_string(config_.get(), "diff." + name + ".funcname"));
  }

  // Binary content, as git tells it; an unreadable side is not.
  bool binary_bytes(const git_diff_file* side, bool new_side) const {
    if (side == nullptr) return false;
    auto has_nul = [](std::string_view bytes) {
      return bytes.substr(0, std::min(bytes.size(), kFirstBytes)).find('\0') != std::string_view::npos;
    };
    // The blob of a working-tree file need not exist in the object database, so the new side is
    // read from disk by its path, and only its start. With `worktree_` null both sides are read as
    // blobs.
    if (new_side && worktree_ != nullptr) {
      const auto start = read_file_start(std::filesystem::path(worktree_) / side->path, kFirstBytes);
      return start && has_nul(*start);
    }
    Blob blob;
    if (git_blob_lookup(out(blob), repo_, &side->id) < 0) {
      git_error_clear();
      return false;
    }
    return has_nul(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                    static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  }

  git_repository* repo_;
  std::unordered_map<std::string, std::string> unusable_;
  const char* worktree_;
  Config config_;
};

}  // namespace

std::unordered_map<std::string, std::string> unusable_hunk_header_drivers(git_repository* repo) {
  std::unordered_map<std::string, std::string> unusable;
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return unusable;
  }
  git_config_iterator* made = nullptr;
  // Despite its name this call takes a regular expression, and ".+" lets a driver's name hold dots
  // of its own.
  if (git_config_iterator_glob_new(&made, config.get(), "^diff\\..+\\.x?funcname$") < 0) {
    git_error_clear();
    return unusable;
  }
  std::vector<std::string> drivers;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, made) == 0) {
    const std::string_view name = entry->name;
    // The first and last dots bound the driver's name: "diff.my.driver.xfuncname" has them at 4
    // and 14, which gives "my.driver". The name is copied, as the entry belongs to the iterator
    // freed below.
    const auto first = name.find('.'), last = name.rfind('.');
    if (first < last) drivers.emplace_back(name.substr(first + 1, last - first - 1));
  }
  git_config_iterator_free(made);
  git_error_clear();
  for (const auto& driver : drivers) {
    if (unusable.contains(driver)) continue;
    // The extended pattern where both are given.
    std::optional<std::string> failure;
    if (auto extended = config_string(config.get(), "diff." + driver + ".xfuncname")) {
      // The flag decides what is valid: an unclosed "(" is an error in an extended expression and
      // an ordinary character in a basic one.
      failure = pattern_failure(*extended, REG_EXTENDED);
    } else if (auto basic = config_string(config.get(), "diff." + driver + ".funcname")) {
      failure = pattern_failure(*basic, 0);
    }
    if (failure) unusable.emplace(driver, std::move(*failure));
  }
  return unusable;
}

GitStatus check_hunk_header_patterns(git_repository* repo, git_diff* diff, bool worktree_new_side) {
  auto unusable = unusable_hunk_header_drivers(repo);
  if (unusable.empty()) return ok_unit;
  Checker checker(repo, std::move(unusable), worktree_new_side);
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    const git_diff_file* old_side = &delta->old_file;
    const git_diff_file* new_side = &delta->new_file;
    switch (delta->status) {
      case GIT_DELTA_ADDED:
      case GIT_DELTA_UNTRACKED:
        old_side = nullptr;
        break;
      case GIT_DELTA_DELETED:
        new_side = nullptr;
        break;
      case GIT_DELTA_MODIFIED:
      case GIT_DELTA_RENAMED:
      case GIT_DELTA_COPIED:
        break;
      case GIT_DELTA_TYPECHANGE:
        // git prints the old side's deletion, then the new side's addition.
        if (auto checked = checker.check(old_side, nullptr); !checked) return checked;
        // With the old side cleared, the shared call below sees only the addition. For a file
        // turned into a link that call passes at once, since a link's mode is not regular.
        old_side = nullptr;
        break;
      default:
        continue;
    }
    if (auto checked = checker.check(old_side, new_side); !checked) return checked;
  }
  return ok_unit;
}

}  // namespace tolv::git
