#pragma once
// A FIFO, socket or device where a checkout is to write a file: libgit2 passes over such an entry
// as if the file were missing, then opens it for writing, which waits on a FIFO until a reader
// comes. With this guard on its options, a forced checkout removes the entry before writing there,
// as git replaces it; any other checkout is refused before it writes anything, naming the path.
#include <filesystem>

#include "git/core/libgit2.h"

namespace tolv::git {

class SpecialEntryGuard {
 public:
  // Hooks into `options`, whose strategy is already set, for a checkout into `repo`'s working
  // tree (or the options' target folder); `options` must not be used after the guard is gone.
  SpecialEntryGuard(git_repository* repo, git_checkout_options& options);
  SpecialEntryGuard(const SpecialEntryGuard&) = delete;
  SpecialEntryGuard& operator=(const SpecialEntryGuard&) = delete;

 private:
  static int on_notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                       const git_diff_file* target, const git_diff_file* workdir, void* payload);
  int make_way(const char* path) const;

  std::filesystem::path workdir_;
  bool forced_ = false;
};

}  // namespace tolv::git
