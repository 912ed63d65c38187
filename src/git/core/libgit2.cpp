#include "git/core/libgit2.h"

namespace tolv::git {

// Initialised once and kept until the process ends: threads still using libgit2 at exit must not
// see it shut down under them.
void ensure_libgit2() { [[maybe_unused]] static const int initialised = git_libgit2_init(); }

std::string oid_to_hex(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

}  // namespace tolv::git
