#pragma once
// The repository's filter drivers on every byte libgit2 moves between the working tree and the
// object database: registered with libgit2, so staging, hashing for status and diffs, and every
// checkout pass them as git's own commands do. It is registered only once a configuration that
// defines a driver is met (the user's or the system's at start-up, a repository's as it is
// opened), and then stays registered: where no configuration defines one, no path can pass a
// driver, whatever its attributes say. It names no attribute for libgit2 to look up for every
// file: it looks the "filter" attribute up itself, with the attribute sources libgit2 would use,
// only where an attributes file read for the path mentions it (`filter_attribute_mentions.h`).
// A path whose attributes name a driver the configuration defines always passes it.
// A path whose attribute names a driver the configuration defines runs its clean command (to the
// object database) or smudge command (to the working tree), or its long-running process, which
// git prefers. A driver that fails passes the content through unchanged, unless it is required:
// then the read or write fails with git's message. A required driver with nothing to run for the
// direction fails the same way, as git's does.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "git/core/git_error.h"

namespace tolv::git {

// The name the driver filter is registered under (for git_filter_list_contains).
inline constexpr const char* kFilterDriversName = "tolv-filter-drivers";

// Registers the filter where the configuration of `repo` (or, given none, the user's and the
// system's) defines a driver and it is not registered yet; where libgit2 refuses it, no driver runs.
void register_filter_drivers_if_defined(git_repository* repo);

// The working file `path` as git would stage it, through all its filters, where a driver applies
// to it; none where none does.
GitResult<std::optional<std::string>> read_cleaned_if_driven(git_repository* repo, const std::string& path);

// `content` of the index as git writes it to the working file `path`: through all its filters.
GitResult<std::string> smudge_for_path(git_repository* repo, const std::string& path, std::string_view content);

// While one of these lives on a thread, the checkout it guards runs the drivers' smudge of each
// file ahead (`smudge_ahead`), before it writes any file, and its writes use what they made: a
// required driver that fails (or any that quitting stops) then fails the checkout with nothing
// written, where libgit2 would have made the file before its driver ran. A driver not required
// that fails makes nothing ahead: the write runs it again. What is kept for the writes is
// bounded; beyond that they run the driver again.
class SmudgesAhead {
 public:
  SmudgesAhead();
  ~SmudgesAhead();
  SmudgesAhead(const SmudgesAhead&) = delete;
  SmudgesAhead& operator=(const SmudgesAhead&) = delete;
};

// Smudges the blob `id` for the working file `path` if a driver applies to it; fails where the
// driver's failure fails the file.
GitStatus smudge_ahead(git_repository* repo, const std::string& path, const git_oid& id);

// Whether `path`'s content passes a driver of the repository's on its way to the object database.
GitResult<bool> passes_filter_driver(git_repository* repo, const std::string& path);

}  // namespace tolv::git
