#pragma once
// The racily clean entries of an index a write is about to make the repository's, smudged as git
// smudges them when it writes an index (`ce_smudge_racily_clean_entry`): an entry whose file was
// changed within the second its stat data were taken matches that file by size and time, and git
// trusts it once the index is dated a second later, hiding the change from `git status`.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tolv::git {

struct RacyCheck {
  std::size_t racy = 0;     // entries dated from the index's time on whose file matches their stat data
  std::size_t hashed = 0;   // files whose content was read for them
  std::size_t smudged = 0;  // entries whose content differs, given a size of 0
};

// Judges the stage-0 entries of files and links in `index_file` (the index of the repository at
// `repo_path`, or a write's copy of it) by git's rule: an entry is racy when its modification time
// is not older than `index_seconds`, the time of the index file the write read (none when 0, as
// git has no racy entries in an index it did not read). A racy entry whose file matches its size
// and time has the file's content hashed as git stores it (through the repository's filters,
// where any attribute or setting could apply one); where the id differs, the entry's size becomes
// 0, so that git and libgit2 look at the content again. The index file is written only when an
// entry changed.
RacyCheck smudge_racily_clean_entries(const std::filesystem::path& repo_path, const std::filesystem::path& index_file,
                                      std::int64_t index_seconds);

// Marks every entry of `index` as checked, so that libgit2's own write of it does not look at the
// content of its racy entries again (`GIT_INDEX_ENTRY_UPTODATE`, the in-memory flag libgit2 gives
// every entry it added itself).
void mark_racy_check_done(git_index* index);

}  // namespace tolv::git
