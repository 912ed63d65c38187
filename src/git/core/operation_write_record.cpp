#include "git/core/operation_write_record.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

std::filesystem::path record_path(git_repository* repo) {
  return std::filesystem::path(git_repository_path(repo)) / kOperationWriteRecord;
}

std::string record_text(const git_oid& head, const git_oid& applied) {
  return oid_to_hex(head) + " " + oid_to_hex(applied) + "\n";
}

// libgit2 writes the state file right after the record; one written later came from another
// program (`git merge` run again after a stopped write was given up), and the record is stale.
constexpr auto kStateFileDelay = std::chrono::seconds(10);

const char* state_file_name(git_repository* repo) {
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return "MERGE_HEAD";
    case GIT_REPOSITORY_STATE_CHERRYPICK: return "CHERRY_PICK_HEAD";
    case GIT_REPOSITORY_STATE_REVERT: return "REVERT_HEAD";
    default: return nullptr;
  }
}

// The commit the state file of the operation in progress names (MERGE_HEAD's first line: the
// commit Tolv merges); false when there is none.
bool applied_commit(git_repository* repo, git_oid& id) {
  const char* name = state_file_name(repo);
  if (name == nullptr) return false;
  const auto text = read_file_bytes(std::filesystem::path(git_repository_path(repo)) / name);
  return text && text->size() >= GIT_OID_HEXSZ && git_oid_fromstrn(&id, text->data(), GIT_OID_HEXSZ) == 0;
}

}  // namespace

GitStatus begin_operation_write(git_repository* repo, const git_oid& applied) {
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return st;
  const std::string text = record_text(*git_object_id(head.get()), applied);
  if (auto written = platform::replace_file_atomically(record_path(repo), text); !written) {
    return fail(GitError::generic("Could not record the start of the operation in '" + record_path(repo).string() +
                                  "': " + os_error_text(written.error())));
  }
  return ok_unit;
}

GitStatus end_operation_write(git_repository* repo) {
  const auto path = record_path(repo);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(GitError::generic("Could not remove '" + path.string() + "': " + os_error_text(errno)));
  }
  return ok_unit;
}

GitResult<bool> operation_write_stopped(git_repository* repo) {
  const auto recorded = read_file_bytes(record_path(repo));
  if (!recorded) return false;
  git_oid applied{};
  if (!applied_commit(repo, applied)) return false;
  Object head;
  if (git_revparse_single(out(head), repo, "HEAD^{commit}") != 0) return false;
  if (*recorded != record_text(*git_object_id(head.get()), applied)) return false;
  const std::filesystem::path git_dir = git_repository_path(repo);
  std::error_code record_error;
  std::error_code state_error;
  const auto record_time = std::filesystem::last_write_time(git_dir / kOperationWriteRecord, record_error);
  const auto state_time = std::filesystem::last_write_time(git_dir / state_file_name(repo), state_error);
  return record_error || state_error || state_time <= record_time + kStateFileDelay;
}

}  // namespace tolv::git
