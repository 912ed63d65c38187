#pragma once
// A FIFO, socket or device where a checkout is to write a file: libgit2 passes over such an entry
// as if the file were missing, then opens it for writing, which waits on a FIFO until a reader
// comes. With this guard on its options, a forced checkout removes the entry before writing there,
// as git replaces it; any other checkout is refused before it writes anything, naming the path.
//
// The guard also keeps the paths the checkout writes: libgit2 looks up the attributes of every
// file of one checkout in the ".gitattributes" files as they stood before it wrote any, so the files
// of a checkout that replaces one of those are written under the attributes it leaves (a branch
// whose "*.bat text eol=crlf" the target lacks writes the target's .bat files with CRLF). Git
// writes each file under the target's attributes: once such a checkout is done,
// `write_again_under_new_attributes` writes its files again from the index, now that the target's
// attribute files are in place.
//
// And where the configuration defines filter drivers, a required driver's smudge of each file the
// checkout writes is run before it writes any (`SmudgesAhead`): one that fails refuses the checkout
// with nothing written.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/filter_drivers.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

class SpecialEntryGuard {
 public:
  // Hooks into `options`, whose strategy is already set, for a checkout into `repo`'s working
  // tree (or the options' target folder); `options` must not be used after the guard is gone.
  SpecialEntryGuard(git_repository* repo, git_checkout_options& options);
  SpecialEntryGuard(const SpecialEntryGuard&) = delete;
  SpecialEntryGuard& operator=(const SpecialEntryGuard&) = delete;

  // After the checkout succeeded, and only when it wrote or removed an attributes file: its other
  // files, where the index has them unconflicted, written again from the index (a forced checkout
  // of exactly those paths). Nothing for a checkout that writes no index or only plans.
  GitStatus write_again_under_new_attributes(git_repository* repo) const;

 private:
  static int on_notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                       const git_diff_file* target, const git_diff_file* workdir, void* payload);
  int make_way(const char* path) const;

  std::filesystem::path workdir_;
  git_repository* repo_ = nullptr;
  bool drivers_ = false;  // the configuration defines filter drivers
  SmudgesAhead smudges_ahead_;
  bool forced_ = false;
  bool writes_index_ = false;         // the checkout updates the index, in memory at least
  bool leaves_index_unwritten_ = false;  // ... and leaves writing it to its caller
  bool attributes_written_ = false;
  std::vector<std::string> written_;
};

}  // namespace tolv::git
