#include "git/core/operation_write_record.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/regular_file.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

constexpr std::size_t kIndexChecksumBytes = 20;
// "<HEAD> <applied> <index checksum>\n"; anything longer is not a record Tolv wrote.
constexpr std::size_t kRecordBytes = 3 * (GIT_OID_HEXSZ + 1);

std::filesystem::path git_dir(git_repository* repo) { return git_repository_path(repo); }

std::filesystem::path record_path(git_repository* repo) { return git_dir(repo) / kOperationWriteRecord; }

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

// The index file as it stands, told by the checksum that ends it; "-" when there is none.
std::string index_checksum(git_repository* repo) {
  auto file = RegularFile::open(git_dir(repo) / "index");
  if (!file || file->size() < kIndexChecksumBytes) return "-";
  const auto end = static_cast<off_t>(file->size() - kIndexChecksumBytes);
  if (::lseek(file->fd(), end, SEEK_SET) != end) return "-";
  auto checksum = read_up_to(*file, kIndexChecksumBytes);
  if (!checksum || checksum->size() != kIndexChecksumBytes) return "-";
  return hex_of(*checksum);
}

std::string record_text(const git_oid& head, const git_oid& applied, const std::string& index) {
  return oid_to_hex(head) + " " + oid_to_hex(applied) + " " + index + "\n";
}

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
  const auto text = read_file_start(git_dir(repo) / name, GIT_OID_HEXSZ);
  return text && text->size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, text->data(), GIT_OID_HEXSZ) == 0;
}

}  // namespace

GitStatus begin_operation_write(git_repository* repo, const git_oid& applied) {
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return st;
  const std::string text = record_text(*git_object_id(head.get()), applied, index_checksum(repo));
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
  // One byte past the longest record tells a damaged one of any size without reading it all.
  const auto recorded = read_file_start(record_path(repo), kRecordBytes + 1);
  if (!recorded) return false;
  git_oid applied{};
  if (!applied_commit(repo, applied)) return false;
  Object head;
  if (git_revparse_single(out(head), repo, "HEAD^{commit}") != 0) return false;
  return *recorded == record_text(*git_object_id(head.get()), applied, index_checksum(repo));
}

}  // namespace tolv::git
