#pragma once
// The match data libgit2 loses, freed.
//
// The linked libgit2 (1.5) matches a regular expression against config names and values through
// pcre2: iterators and lookups by pattern, the URL rewriting of every remote lookup (so of every
// branch's upstream), the reading of ".gitmodules" for status and the working-tree diffs, the
// extensions of a repository of format 1 at each open. Where the subject does not match, it
// returns without freeing the match data it made: about 20 KB a config entry, on nearly every
// command, kept for good.
//
// Every match data libgit2 makes lives within one of its calls, on one thread: made, matched,
// freed (or lost) before libgit2 returns, none made while another is alive. So a thread's match
// data that libgit2 made and has not freed when it makes the next on that thread is lost, and is
// freed then; the last one goes with the thread. This file stands in for pcre2's maker and freer
// of match data to do so (the program's own definitions come before the library's); calls from
// any other code (GLib in the window) go straight to pcre2.

//
// All of this holds of libgit2 1.5 alone, loaded as a library of its own: with any other libgit2,
// or where its code cannot be told from the rest, the stand-ins free nothing and only pass each call
// to pcre2 (said once on the standard error as the process starts).
#include <optional>
#include <string>

namespace tolv::git {

struct LibraryVersion {
  int major = 0;
  int minor = 0;
  int revision = 0;
};

// Why the match data of the libgit2 `libgit2` (its code found apart from the rest, or not) are
// not freed here; none where they are.
std::optional<std::string> regex_match_release_refusal(const LibraryVersion& libgit2, bool code_found);

// Resolves pcre2's own functions and where libgit2's code lies, and checks that the linked libgit2
// is the one this was made for; called with libgit2's set-up, before its first match (the
// stand-ins also do it on their first call). Whether lost match data are freed.
bool prepare_regex_match_release();

}  // namespace tolv::git
