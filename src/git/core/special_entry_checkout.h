#pragma once
// A FIFO, socket or device where a checkout is to write a file: libgit2 passes over such an entry
// as if the file were missing, then opens it for writing, which waits on a FIFO until a reader
// comes. With this guard on its options, a forced checkout removes the entry before writing there,
// as git replaces it; any other checkout is refused before it writes anything, naming the path.
//
// The guard also keeps the files the checkout writes, with their blobs: libgit2 looks up the
// attributes of every file of one checkout in the ".gitattributes" files as they stood before it
// wrote any, so the files of a checkout that replaces or removes one of those are written under the
// attributes it leaves (a branch whose "*.bat text eol=crlf" the target lacks writes the target's
// .bat files with CRLF). Git writes each file under the target's attributes. Where the checkout
// may change an attributes file, the guard reads the filtering attributes of each file to write
// just before the first is written; once the checkout is done, `write_again_under_new_attributes`
// writes again, each whole in place, the files whose attributes the checkout changed, and only
// those.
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
  // tree (or the options' target folder); `options` must not be used after the guard is gone, nor
  // with `repo` freed.
  SpecialEntryGuard(git_repository* repo, git_checkout_options& options);
  SpecialEntryGuard(const SpecialEntryGuard&) = delete;
  SpecialEntryGuard& operator=(const SpecialEntryGuard&) = delete;

  // After the checkout succeeded, and only when it changed an attributes file: the files it wrote
  // whose filtering attributes (text, eol, crlf, ident, filter, working-tree-encoding) differ under
  // the attributes it left, and whose bytes under those differ from what was written, written again
  // from their blobs, each replaced whole; the
  // index entry of each, where it records that blob, takes the new file's stat data (written when
  // the checkout wrote the index itself, else left for its caller). Nothing for a checkout that
  // only plans or writes elsewhere.
  GitStatus write_again_under_new_attributes(git_repository* repo);

  struct Written {
    std::string path;
    git_oid id{};
    std::uint32_t mode = 0;
    std::string attributes;  // the filtering attributes it was written under, once read
    bool line_endings_only = false;  // under those, only its line endings could change
  };

 private:
  static int on_notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                       const git_diff_file* target, const git_diff_file* workdir, void* payload);
  static void on_progress(const char* path, size_t completed, size_t total, void* payload);
  int make_way(const char* path) const;
  void read_attributes_before_writing(std::size_t steps);

  git_repository* repo_ = nullptr;
  std::filesystem::path workdir_;
  bool drivers_ = false;  // the configuration defines filter drivers
  SmudgesAhead smudges_ahead_;
  bool forced_ = false;
  bool writes_worktree_ = false;         // into the repository's own working tree
  bool leaves_index_unwritten_ = false;  // the index updated in memory, its writing left to the caller
  std::size_t notified_ = 0;             // files planned by the checkout running now
  std::size_t attributes_read_ = 0;      // the first files of `written_` whose attributes are read
  bool attributes_may_change_ = false;
  std::vector<std::pair<std::string, std::string>> attribute_files_;  // path and bytes before writing
  std::vector<Written> written_;
};

}  // namespace tolv::git
