#pragma once
// The racily clean entries of an index a write is about to make the repository's, smudged as git
// smudges them when it writes an index (`ce_smudge_racily_clean_entry`): an entry whose file was
// changed within the second its stat data were taken matches that file by size and time, and git
// trusts it once the index is dated a second later, hiding the change from `git status`. Git
// compares whole seconds here (it is built without USE_NSEC), and so does this check.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolv::git {

struct RacyCheck {
  std::size_t racy = 0;     // entries dated from the index's time on whose file matches their stat data
  std::size_t hashed = 0;   // files whose content was read for them
  std::size_t smudged = 0;  // entries whose content differs, given a size of 0
};

// The stage-0 entries of files and links that are racy by git's rule in the index a write read:
// modification time not older than `index_seconds`, the time of that index file (none when 0, as
// git has no racy entries in an index it did not read). A write fills the stat data of the entries
// it stages or checks out from the file it has just read or written, and git trusts those (it marks
// them up to date); the entries it leaves as they were are the ones whose files may have changed
// unseen.
class EntriesAtStart {
 public:
  EntriesAtStart(git_index* index, std::int64_t index_seconds);
  // Whether `entry` is one of them, stat data and object unchanged.
  bool kept(const git_index_entry& entry) const;

 private:
  struct Kept {
    std::string path;
    git_index_entry data;  // its path points nowhere
  };
  std::vector<Kept> entries_;  // in path order
};

// What the check needs of an index: its racy entries, and the folders holding an attributes file
// it tracks (a filter it names applies to files the working tree no longer has it for).
struct RacyEntries {
  struct Entry {
    std::string path;
    std::uint32_t mode = 0;
    git_oid id{};
    std::uint32_t file_size = 0;
    std::int32_t mtime_seconds = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::string> attribute_folders;
};

// The racy entries of `index` by git's rule with the index time `index_seconds` (none when 0); when
// `start` is given, only those the write kept as they were at its start.
RacyEntries racy_entries(git_index* index, std::int64_t index_seconds, const EntriesAtStart* start);

// Judges `racy`, entries of `index_file` (the index of the repository at `repo_path`, or a write's
// copy of it): a racy entry whose file matches its size and time (whole seconds) has the file's
// content hashed as git stores it (through the repository's filters, where any attribute or
// setting could apply one); where the id differs, the entry's size in `index_file` becomes 0, so
// that git and libgit2 look at the content again. The index file is read and written only when an
// entry changes.
RacyCheck smudge_racy_entries(const std::filesystem::path& repo_path, const std::filesystem::path& index_file,
                              const RacyEntries& racy);

// Marks every entry of `index` as checked, so that libgit2's own write of it does not look at the
// content of its racy entries again (`GIT_INDEX_ENTRY_UPTODATE`, the in-memory flag libgit2 gives
// every entry it added itself).
void mark_racy_check_done(git_index* index);

}  // namespace tolv::git
