#include "git/core/special_entry_checkout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "git/core/checkout_paths.h"
#include "git/core/filter_driver_config.h"
#include "git/core/repository_open.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

bool is_attributes_file(std::string_view path) {
  constexpr std::string_view kName = ".gitattributes";
  return path.ends_with(kName) && (path.size() == kName.size() || path[path.size() - kName.size() - 1] == '/');
}

}  // namespace

SpecialEntryGuard::SpecialEntryGuard(git_repository* repo, git_checkout_options& options) {
  const char* workdir = options.target_directory != nullptr ? options.target_directory : git_repository_workdir(repo);
  if (workdir == nullptr) return;
  workdir_ = workdir;
  repo_ = repo;
  drivers_ = options.target_directory == nullptr && defines_filter_drivers(repo);
  forced_ = (options.checkout_strategy & GIT_CHECKOUT_FORCE) != 0;
  const unsigned writing = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_FORCE;
  // A checkout that updates the index in memory and leaves its writing to the caller updates it
  // all the same: the files are written again from that index, which the caller then writes.
  const unsigned not_indexed = GIT_CHECKOUT_DRY_RUN | GIT_CHECKOUT_DONT_UPDATE_INDEX;
  writes_index_ = (options.checkout_strategy & writing) != 0 && (options.checkout_strategy & not_indexed) == 0 &&
                  options.target_directory == nullptr;
  leaves_index_unwritten_ = (options.checkout_strategy & GIT_CHECKOUT_DONT_WRITE_INDEX) != 0;
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
  options.notify_cb = &SpecialEntryGuard::on_notify;
  options.notify_payload = this;
}

// Called for each file the checkout plans to write, before it writes any.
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
  if (guard->writes_index_) {
    if (is_attributes_file(path)) {
      guard->attributes_written_ = true;
    } else {
      guard->written_.emplace_back(path);
    }
  }
  return guard->make_way(path);
}

GitStatus SpecialEntryGuard::write_again_under_new_attributes(git_repository* repo) const {
  if (!attributes_written_ || written_.empty()) return ok_unit;
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  // libgit2 writes no file whose stat matches its index entry, forced or not: the files the
  // checkout has just written go first (regular files only: links and submodules take no filters).
  std::vector<std::string> paths;
  for (const auto& path : written_) {
    const git_index_entry* entry = git_index_get_bypath(index->get(), path.c_str(), 0);
    if (entry == nullptr || has_conflict_stages(index->get(), path)) continue;
    if (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
    const std::filesystem::path file = workdir_ / path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(file.c_str()) != 0) {
      return fail(GitError::generic("Failed to write '" + path + "' again: " + os_error_text(errno)));
    }
    paths.push_back(path);
  }
  if (paths.empty()) return ok_unit;
  // libgit2 keeps the attribute files it read, and reads one again only when its size, inode or
  // time changed: the target's file written in place, as long as the one it replaced, within the
  // same instant, would still be taken for the old one.
  if (auto flushed = check(git_attr_cache_flush(repo)); !flushed) return flushed;
  // Measured against the index itself (HEAD may not have moved yet, and where it names a folder the
  // index has a file, libgit2 would drop the entry): each path is then a missing file to write.
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING |
                              (leaves_index_unwritten_ ? GIT_CHECKOUT_DONT_WRITE_INDEX : 0);
  options.baseline_index = index->get();
  return checkout_exact_paths(options, paths, [&](const git_checkout_options* exact) {
    return git_checkout_index(repo, index->get(), exact);
  });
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
