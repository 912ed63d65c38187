#pragma once
// A fetch moves the references it writes only from the values they had when it began, as Git's
// fetch does: each write and deletion is a compare-and-swap against that value under the
// reference's lock. A reference something else moved (forward or back), created or deleted while
// the fetch transferred keeps that change; the fetch's write of it is skipped.
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <git2.h>

#include "git/core/git_error.h"

namespace tolv::git {

// Every direct reference of a repository and its value, by name.
using ReferenceValues = std::map<std::string, git_oid>;

ReferenceValues read_reference_values(git_repository* repo);

// While it lives, every write and deletion of a direct reference through `repo` goes from the value
// in `began` (a name absent from it is only created), or is skipped when the reference holds
// something else by then. `before_write` runs with the reference's name just before each such
// write, inside the fetch: a test moves the reference there. Installed on a handle of the caller's
// own; the plain reference store is put back at the end.
class TipWriteGuard {
 public:
  using BeforeWrite = std::function<void(const std::string& name)>;

  static GitResult<TipWriteGuard> install(git_repository* repo, ReferenceValues began, BeforeWrite before_write = {});
  ~TipWriteGuard();
  TipWriteGuard(TipWriteGuard&& other) noexcept : repo_(std::exchange(other.repo_, nullptr)) {}
  TipWriteGuard(const TipWriteGuard&) = delete;
  TipWriteGuard& operator=(const TipWriteGuard&) = delete;
  TipWriteGuard& operator=(TipWriteGuard&&) = delete;

 private:
  explicit TipWriteGuard(git_repository* repo) : repo_(repo) {}
  git_repository* repo_;
};

}  // namespace tolv::git
