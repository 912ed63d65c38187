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
// those. Only the files the lines that differ between the attributes files before and after can
// reach are looked up (`filtering_change_reach.h`): a change of "whitespace=" or "diff=" lines
// alone looks up none.
//
// And where the configuration defines filter drivers, a required driver's smudge of each file the
// checkout writes is run before it writes any (`SmudgesAhead`): one that fails refuses the checkout
// with nothing written.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "git/core/filter_drivers.h"
#include "git/core/filtering_change_reach.h"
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
  void read_attribute_files(bool may_remove);
  // Whether a ".gitattributes" that is none of `attribute_files_` stands in a folder of a file
  // to write (an untracked one, which libgit2 reads too).
  bool other_attributes_file_above_written() const;
  // Whether the configuration defines the filter driver `name` (read once per name).
  bool defines_driver(const char* name);

  git_repository* repo_ = nullptr;
  std::filesystem::path workdir_;
  bool drivers_ = false;  // the configuration defines filter drivers
  SmudgesAhead smudges_ahead_;
  bool forced_ = false;
  bool writes_worktree_ = false;         // into the repository's own working tree
  bool leaves_index_unwritten_ = false;  // the index updated in memory, its writing left to the caller
  std::size_t notified_ = 0;             // files planned by the checkout running now
  std::size_t attributes_read_ = 0;      // the first files of `written_` whose attributes are judged
  bool attributes_may_change_ = false;
  ReachRules reach_rules_;
  std::unordered_map<std::string, bool> driver_names_;
  struct AttributesFile {
    std::string path;
    std::optional<git_oid> target;              // the blob the checkout writes there, where it writes one
    bool notified = false;                      // the checkout plans to write it
    bool read = false;                          // the fields below are read
    std::optional<std::string> on_disk;         // its bytes before writing, where a regular file
    std::string before;                         // what libgit2 reads before writing: the file, else the index's
    std::string expected;                       // what it is to read after: the target's, none where it may go
  };
  std::vector<AttributesFile> attribute_files_;
  std::vector<Written> written_;
};

}  // namespace tolv::git
