#include "git/core/filter_drivers.h"

#include <git2/sys/filter.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "git/core/filter_attribute_mentions.h"
#include "git/core/filter_driver_config.h"
#include "git/core/filter_driver_run.h"
#include "git/core/filter_process.h"
#include "git/core/libgit2.h"
#include "logging/log.h"

namespace tolv::git {
namespace {

using FilterList = Handle<git_filter_list, git_filter_list_free>;

// What one file's filtering needs, from the check to the stream's end.
struct DriverRun {
  FilterDriver driver;
  FilterDirection direction = FilterDirection::Clean;
  std::filesystem::path top;
  std::string path;
  std::optional<git_oid> blob;  // the blob being smudged, where libgit2 names it
  bool diff_read = false;
};

// The smudges a checkout of this thread made ahead, for its writes (`SmudgesAhead`).
struct AheadSmudges {
  int scopes = 0;
  bool running_ahead = false;  // inside smudge_ahead
  std::map<std::pair<std::string, std::string>, std::string> made;  // (path, blob id) -> content
  std::size_t bytes = 0;
};
thread_local AheadSmudges ahead;

// Kept for the writes up to this many bytes.
constexpr std::size_t kAheadBytes = 64u << 20;

std::pair<std::string, std::string> ahead_key(const DriverRun& run) {
  return {run.path, run.blob ? oid_to_hex(*run.blob) : std::string()};
}

std::string failure_text(const DriverRun& run, const std::string& why) {
  // git's own words, then why.
  std::string text = run.direction == FilterDirection::Clean
                         ? run.path + ": clean filter '" + run.driver.name + "' failed"
                         : run.path + ": smudge filter " + run.driver.name + " failed";
  if (!why.empty()) text += " (" + why + ")";
  return text;
}

int fail_with(const std::string& text) {
  git_error_set_str(GIT_ERROR_FILTER, text.c_str());
  return -1;
}

// The diff's reads of working-tree files are the only loads libgit2 makes "to the object
// database" while allowing unsafe line-ending conversions.
bool is_driven_diff_read(const git_filter_source* source) {
  return git_filter_source_mode(source) == GIT_FILTER_TO_ODB &&
         (git_filter_source_flags(source) & GIT_FILTER_ALLOW_UNSAFE) != 0;
}

// Where the driver runs: the working tree's top folder, else the Git folder of a bare repository.
std::filesystem::path top_folder(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  std::filesystem::path top(workdir != nullptr ? workdir : git_repository_path(repo));
  return top.has_filename() ? top : top.parent_path();
}

// libgit2 frees the empty result of a diff's filtered read as if it had allocated it: an empty
// working file is read there unfiltered, as the empty content git's drivers clean it to.
bool is_empty_file(const git_filter_source* source) {
  const char* workdir = git_repository_workdir(git_filter_source_repo(source));
  if (workdir == nullptr) return false;
  struct stat info {};
  const std::string full = std::string(workdir) + git_filter_source_path(source);
  return ::stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// The driver `path`'s "filter" attribute names, looked up with the attribute sources of a filter
// list loaded with `flags` (no commit's: nothing here loads filters with a commit's attributes);
// none where no attributes file read for the path mentions the attribute.
GitResult<std::optional<std::string>> filter_attribute(git_repository* repo, const char* path, std::uint32_t flags) {
  constexpr std::uint32_t from_a_commit = GIT_FILTER_ATTRIBUTES_FROM_HEAD | GIT_FILTER_ATTRIBUTES_FROM_COMMIT;
  if ((flags & from_a_commit) == 0 && !filter_attribute_may_apply(repo, path)) return std::optional<std::string>();
  git_attr_options options = GIT_ATTR_OPTIONS_INIT;
  if ((flags & GIT_FILTER_NO_SYSTEM_ATTRIBUTES) != 0) options.flags |= GIT_ATTR_CHECK_NO_SYSTEM;
  if ((flags & GIT_FILTER_ATTRIBUTES_FROM_HEAD) != 0) options.flags |= GIT_ATTR_CHECK_INCLUDE_HEAD;
  const char* value = nullptr;
  if (auto found = check(git_attr_get_ext(&value, repo, &options, path, "filter")); !found) return fail(found.error());
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

int check_driver(git_filter*, void** payload, const git_filter_source* source, const char**) {
  const char* path = git_filter_source_path(source);
  if (path == nullptr) return GIT_PASSTHROUGH;
  git_repository* repo = git_filter_source_repo(source);
  auto name = filter_attribute(repo, path, git_filter_source_flags(source));
  if (!name) return fail_with(name.error().message);
  if (!name->has_value()) return GIT_PASSTHROUGH;
  auto driver = read_filter_driver(repo, **name);
  if (!driver) return fail_with(driver.error().message);
  if (!driver->has_value()) return GIT_PASSTHROUGH;
  auto run = std::make_unique<DriverRun>();
  run->driver = std::move(**driver);
  run->direction = git_filter_source_mode(source) == GIT_FILTER_TO_ODB ? FilterDirection::Clean : FilterDirection::Smudge;
  run->path = path;
  run->diff_read = is_driven_diff_read(source);
  if (!run->driver.runs_anything_for(run->direction)) {
    if (run->driver.required) return fail_with(failure_text(*run, "it has no command for this"));
    return GIT_PASSTHROUGH;
  }
  if (run->diff_read && is_empty_file(source)) return GIT_PASSTHROUGH;
  if (const git_oid* id = git_filter_source_id(source); id != nullptr && !git_oid_is_zero(id)) run->blob = *id;
  run->top = top_folder(repo);
  *payload = run.release();
  return 0;
}

Result<std::string, std::string> run_driver_now(const DriverRun& run, std::string_view input);

void cleanup_driver(git_filter*, void* payload) { std::unique_ptr<DriverRun>(static_cast<DriverRun*>(payload)); }

Result<std::string, std::string> run_driver(const DriverRun& run, std::string_view input) {
  if (run.direction == FilterDirection::Smudge && run.blob && ahead.scopes > 0 && !ahead.running_ahead) {
    if (auto made = ahead.made.find(ahead_key(run)); made != ahead.made.end()) {
      std::string content = std::move(made->second);
      ahead.made.erase(made);
      return content;
    }
  }
  auto result = run_driver_now(run, input);
  if (result && ahead.running_ahead && run.blob && ahead.bytes + result->size() <= kAheadBytes) {
    ahead.bytes += result->size();
    ahead.made[ahead_key(run)] = *result;
  }
  return result;
}

Result<std::string, std::string> run_driver_now(const DriverRun& run, std::string_view input) {
  const std::string& command = run.driver.command_for(run.direction);
  if (!command.empty()) return run_filter_command(run.top, command, run.path, input);
  auto answer = filter_with_process(run.top, run.driver.process, run.direction, run.path, input);
  switch (answer.kind) {
    case FilterProcessAnswer::Kind::Filtered: return std::move(answer.content);
    case FilterProcessAnswer::Kind::Unsupported:
      return fail(std::string("its process does not take ") +
                  (run.direction == FilterDirection::Clean ? "clean" : "smudge"));
    default: return fail(answer.why);
  }
}

// Takes the whole content, then hands the driver's result (or, for a driver not required that
// failed, the content itself) to the next stream.
struct DriverStream {
  git_writestream base;
  git_writestream* next;
  const DriverRun* run;
  std::string input;
};

int driver_write(git_writestream* stream, const char* buffer, std::size_t length) {
  reinterpret_cast<DriverStream*>(stream)->input.append(buffer, length);
  return 0;
}

int driver_close(git_writestream* stream) {
  auto* self = reinterpret_cast<DriverStream*>(stream);
  const DriverRun& run = *self->run;
  auto result = run_driver(run, self->input);
  std::string output;
  if (result) {
    output = std::move(*result);
  } else if (run.driver.required || FilterDriverStop::raised()) {
    // The next stream is closed all the same: a checkout's file stream holds its file open.
    (void)self->next->close(self->next);
    return fail_with(failure_text(run, result.error()));
  } else {
    log::warn("tolv_studio::git", "{}; the content passes unfiltered", failure_text(run, result.error()));
    output = std::move(self->input);
  }
  if (run.diff_read && output.empty() && !self->input.empty()) {
    (void)self->next->close(self->next);
    return fail_with("'" + run.path + "' has no content once filtered by '" + run.driver.name +
                     "'; its diff cannot be shown");
  }
  if (!output.empty()) {
    if (const int written = self->next->write(self->next, output.data(), output.size()); written < 0) {
      (void)self->next->close(self->next);
      return written;
    }
  }
  return self->next->close(self->next);
}

void driver_free(git_writestream* stream) { std::unique_ptr<DriverStream>(reinterpret_cast<DriverStream*>(stream)); }

int open_driver_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source*,
                       git_writestream* next) {
  auto stream = std::make_unique<DriverStream>();
  stream->base.write = driver_write;
  stream->base.close = driver_close;
  stream->base.free = driver_free;
  stream->next = next;
  stream->run = static_cast<const DriverRun*>(*payload);
  *out = &stream.release()->base;
  return 0;
}

}  // namespace

void register_filter_drivers_if_defined(git_repository* repo) {
  static std::atomic<bool> registered{false};
  if (registered.load(std::memory_order_acquire)) return;
  if (repo != nullptr) {
    if (!defines_filter_drivers(repo)) return;
  } else {
    Config config;
    if (git_config_open_default(out(config)) < 0) {
      git_error_clear();
      return;
    }
    if (!defines_filter_drivers(config.get())) return;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    static git_filter filter = [] {
      git_filter made = GIT_FILTER_INIT;
      // No attributes for libgit2 to look up: `check_driver` looks "filter" up itself, only where
      // it may be set.
      made.check = check_driver;
      made.stream = open_driver_stream;
      made.cleanup = cleanup_driver;
      return made;
    }();
    // libgit2 runs the filters of higher priority first on the way to the object database and last
    // on the way to the working tree: the driver before line endings and ident, and after them, as
    // git runs it.
    git_filter_register(kFilterDriversName, &filter, GIT_FILTER_DRIVER_PRIORITY);
    registered.store(true, std::memory_order_release);
  });
}

GitResult<bool> passes_filter_driver(git_repository* repo, const std::string& path) {
  FilterList filters;
  if (auto loaded = check(git_filter_list_load(out(filters), repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                               GIT_FILTER_DEFAULT));
      !loaded) {
    return fail(loaded.error());
  }
  return filters && git_filter_list_contains(filters.get(), kFilterDriversName) == 1;
}

SmudgesAhead::SmudgesAhead() { ++ahead.scopes; }

SmudgesAhead::~SmudgesAhead() {
  if (--ahead.scopes > 0) return;
  ahead.made.clear();
  ahead.bytes = 0;
}

GitStatus smudge_ahead(git_repository* repo, const std::string& path, const git_oid& id) {
  // The blob is read only for a path whose attributes name a driver the configuration defines.
  auto name = filter_attribute(repo, path.c_str(), GIT_FILTER_DEFAULT);
  if (!name) return fail(name.error());
  if (!name->has_value()) return ok_unit;
  auto driver = read_filter_driver(repo, **name);
  if (!driver) return fail(driver.error());
  if (!driver->has_value()) return ok_unit;
  Blob blob;
  if (auto found = check(git_blob_lookup(out(blob), repo, &id)); !found) return found;
  ahead.running_ahead = true;
  FilterList filters;
  GitStatus done = check(git_filter_list_load(out(filters), repo, blob.get(), path.c_str(), GIT_FILTER_TO_WORKTREE,
                                              GIT_FILTER_DEFAULT));
  if (done && filters && git_filter_list_contains(filters.get(), kFilterDriversName) == 1) {
    Buf smudged;
    done = check(git_filter_list_apply_to_blob(smudged.get(), filters.get(), blob.get()));
  }
  ahead.running_ahead = false;
  return done;
}

GitResult<std::optional<std::string>> read_cleaned_if_driven(git_repository* repo, const std::string& path) {
  FilterList filters;
  if (auto loaded = check(git_filter_list_load(out(filters), repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                               GIT_FILTER_DEFAULT));
      !loaded) {
    return fail(loaded.error());
  }
  if (!filters || git_filter_list_contains(filters.get(), kFilterDriversName) != 1) return std::optional<std::string>();
  Buf cleaned;
  if (auto applied = check(git_filter_list_apply_to_file(cleaned.get(), filters.get(), repo, path.c_str())); !applied) {
    return fail(applied.error());
  }
  return std::optional<std::string>(cleaned.str());
}

GitResult<std::string> smudge_for_path(git_repository* repo, const std::string& path, std::string_view content) {
  FilterList filters;
  if (auto loaded = check(git_filter_list_load(out(filters), repo, nullptr, path.c_str(), GIT_FILTER_TO_WORKTREE,
                                               GIT_FILTER_DEFAULT));
      !loaded) {
    return fail(loaded.error());
  }
  if (!filters) return std::string(content);
  Buf smudged;
  if (auto applied =
          check(git_filter_list_apply_to_buffer(smudged.get(), filters.get(), content.data(), content.size()));
      !applied) {
    return fail(applied.error());
  }
  return smudged.str();
}

}  // namespace tolv::git
