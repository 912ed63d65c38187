#include "git/core/libgit2.h"

#include "git/core/bounded_transport.h"
#include "git/core/buffered_worktree_reads.h"
#include "git/core/filter_drivers.h"
#include "git/core/library_lock_watch.h"
#include "git/core/regex_match_data.h"

namespace tolv::git {

namespace {

int initialise_libgit2() {
  prepare_regex_match_release();
  const int initialised = git_libgit2_init();
  // Objects are not hashed again on every read (git does not either); a corrupt object still
  // fails where its contents cannot be read.
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  register_buffered_worktree_reads();
  register_filter_drivers_if_defined(nullptr);
  register_bounded_transport();
  confirm_libgit2_locks_reach_watch();
  return initialised;
}

}  // namespace

// Initialised once and kept until the process ends: threads still using libgit2 at exit must not
// see it shut down under them.
void ensure_libgit2() { [[maybe_unused]] static const int initialised = initialise_libgit2(); }

std::string oid_to_hex(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

}  // namespace tolv::git
