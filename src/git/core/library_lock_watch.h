#pragma once
// The check, at libgit2's set-up, that the locks libgit2 takes reach this process's `open`
// (`platform/lock_creation_watch.h`), which the write markers rely on to know the locks of a write
// (`write_marker.h`). libgit2 1.5 as Debian builds it calls `open`; one built to call `open64` or
// a checked alias would pass it by, and the markers would record Tolv's own locks but none of
// libgit2's. Where the check fails, every watch is stopped and why is logged: no lock is recorded,
// so none is ever cleared by an open, and the user removes one a killed write left as git's
// refusal tells them. Blocking.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolv::git {

// Whether the lock `take_lock(folder)` creates in an empty temporary `folder` reaches a watch of
// that folder; where it does not (or nothing can be checked), stops every watch and logs why,
// naming `taker`.
bool confirm_locks_reach_watch(const std::function<void(const std::filesystem::path& folder)>& take_lock,
                               std::string_view taker);

// The check for libgit2's locks: a configuration file written in a temporary folder. Called once,
// with libgit2's set-up, after `git_libgit2_init`.
void confirm_libgit2_locks_reach_watch();

}  // namespace tolv::git
