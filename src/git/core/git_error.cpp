#include "git/core/git_error.h"

#include <git2.h>

#include <array>
#include <optional>
#include <string_view>

#include "git/core/libgit2.h"
#include "git/core/stale_locks.h"
#include "util/lossy_utf8.h"

namespace tolv::git {
namespace {

constexpr std::array<std::string_view, 34> kClassNames{
    "NoMemory", "Os",        "Invalid",  "Reference", "Zlib",      "Repository", "Config",
    "Regex",    "Odb",       "Index",    "Object",    "Net",       "Tag",        "Tree",
    "Indexer",  "Ssl",       "Submodule", "Thread",   "Stash",     "Checkout",   "FetchHead",
    "Merge",    "Ssh",       "Filter",   "Revert",    "Callback",  "CherryPick", "Describe",
    "Rebase",   "Filesystem", "Patch",   "Worktree",  "Sha1",      "Http"};

// Codes -3 to -24.
constexpr std::array<std::string_view, 22> kCodeNames{
    "NotFound", "Exists",    "Ambiguous", "BufSize", "User",    "BareRepo",    "UnbornBranch", "Unmerged",
    "NotFastForward", "InvalidSpec", "Conflict", "Locked", "Modified", "Auth", "Certificate", "Applied",
    "Peel",     "Eof",       "Invalid",   "Uncommitted", "Directory", "MergeConflict"};

// Codes -33 to -37.
constexpr std::array<std::string_view, 5> kLateCodeNames{"HashsumMismatch", "IndexDirty", "ApplyFail", "Owner",
                                                         "Timeout"};

// libgit2 reads neither index form: the split one (its "link" extension names a shared index
// file) nor the sparse one (its "sdir" extension marks folder entries). Git's own commands
// read both and can join them back into a plain index.
constexpr std::string_view kUnsupportedExtension = "unsupported mandatory extension: '";
constexpr std::string_view kSplitIndexRefusal =
    "This repository's index is split in two files (git update-index --split-index, or core.splitIndex), a form "
    "Tolv cannot read or write. Run `git update-index --no-split-index` in the repository (and `git config "
    "core.splitIndex false` if it is set), then try again";
constexpr std::string_view kSparseIndexRefusal =
    "This repository's index is sparse (git sparse-checkout --sparse-index, or index.sparse), a form Tolv cannot "
    "read or write. Run `git sparse-checkout reapply --no-sparse-index` in the repository, then try again";

// The answer for an index libgit2 cannot read, naming its form and what to do; none for others.
std::optional<std::string_view> index_form_refusal(std::string_view message) {
  if (!message.starts_with(kUnsupportedExtension)) return std::nullopt;
  const std::string_view signature = message.substr(kUnsupportedExtension.size(), 4);
  if (signature == "link") return kSplitIndexRefusal;
  if (signature == "sdir") return kSparseIndexRefusal;
  return std::nullopt;
}

// libgit2 1.5 refuses a lock that exists with "failed to lock file '<lock>' for writing: " and no
// reason (its first message of the refusal took the system's). The refusal as git gives it: what
// the lock is and what the user can do.
constexpr std::string_view kLockFailure = "failed to lock file '";
constexpr std::string_view kLockFailureEnd = "' for writing";

std::optional<std::string> lock_failure_refusal(std::string_view message) {
  if (!message.starts_with(kLockFailure)) return std::nullopt;
  const std::size_t end = message.rfind(kLockFailureEnd);
  if (end == std::string_view::npos || end < kLockFailure.size()) return std::nullopt;
  const std::string_view reason = message.substr(end + kLockFailureEnd.size());
  if (reason != "" && reason != ": ") return std::nullopt;
  const std::filesystem::path lock(std::string(message.substr(kLockFailure.size(), end - kLockFailure.size())));
  return lock_refusal(lock.filename() == "index.lock" ? "index" : lock.stem().string(), lock);
}

}  // namespace

std::string_view error_class_name(int klass) {
  if (klass >= 1 && klass <= 34) return kClassNames[klass - 1];
  return {};
}

std::string_view error_code_name(int code) {
  if (code <= -3 && code >= -24) return kCodeNames[-3 - code];
  if (code <= -33 && code >= -37) return kLateCodeNames[-33 - code];
  return {};
}

GitError GitError::generic(std::string message) { return GitError{std::move(message), -1, 0}; }

// The error is cleared once read, so that it never answers for a later call. libgit2 also leaves
// errors behind from steps it recovered from: a call that may fail without setting one clears
// them first (git_error_clear).
GitError GitError::from_libgit2(int code) {
  ensure_libgit2();
  const git_error* last = git_error_last();
  GitError error{"an unknown error occurred", code, 0};
  // libgit2 copies paths into its messages byte for byte; the page only takes UTF-8.
  if (last != nullptr && last->message != nullptr) error = GitError{lossy_utf8(last->message), code, last->klass};
  if (auto refusal = index_form_refusal(error.message); refusal && error.klass == GIT_ERROR_INDEX) {
    error = GitError::generic(std::string(*refusal));
  }
  if (auto refusal = lock_failure_refusal(error.message)) error.message = std::move(*refusal);
  git_error_clear();
  return error;
}

std::string GitError::text() const {
  std::string out = message;
  if (auto name = error_class_name(klass); !name.empty()) {
    out += "; class=" + std::string(name) + " (" + std::to_string(klass) + ")";
  }
  if (auto name = error_code_name(code); !name.empty()) {
    out += "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
  }
  return out;
}

GitStatus check(int rc) {
  if (rc >= 0) return ok_unit;
  return fail(GitError::from_libgit2(rc));
}

}  // namespace tolv::git
