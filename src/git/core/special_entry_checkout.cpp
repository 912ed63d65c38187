#include "git/core/special_entry_checkout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv::git {

SpecialEntryGuard::SpecialEntryGuard(git_repository* repo, git_checkout_options& options) {
  const char* workdir = options.target_directory != nullptr ? options.target_directory : git_repository_workdir(repo);
  if (workdir == nullptr) return;
  workdir_ = workdir;
  forced_ = (options.checkout_strategy & GIT_CHECKOUT_FORCE) != 0;
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
  options.notify_cb = &SpecialEntryGuard::on_notify;
  options.notify_payload = this;
}

// Called for each file the checkout plans to write, before it writes any.
int SpecialEntryGuard::on_notify(git_checkout_notify_t why, const char* path, const git_diff_file*,
                                 const git_diff_file*, const git_diff_file*, void* payload) {
  if (why != GIT_CHECKOUT_NOTIFY_UPDATED || path == nullptr) return 0;
  return static_cast<const SpecialEntryGuard*>(payload)->make_way(path);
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
