#include "git/core/operation_write_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "git/core/index_write_lock.h"
#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

// "<state file> <HEAD> <applied> <index entries> <HEAD's reflog length>\n"; anything longer is not
// a record Tolv wrote.
constexpr std::size_t kRecordBytes = std::string_view(kCherryPickState).size() + 1 + 3 * (GIT_OID_HEXSZ + 1) + 21;

std::filesystem::path git_dir(git_repository* repo) { return git_repository_path(repo); }

std::filesystem::path record_path(git_repository* repo) { return git_dir(repo) / kOperationWriteRecord; }

// The index's entries as they stand (path, stage, mode and object of each; not the file data that a
// refresh of the index brings up to date, as `git status` does after a copy), as one id; "-" when
// the index cannot be read.
std::string index_entries_id(git_repository* repo) {
  // Read from the file apart from the repository's own index, which a caller may be changing.
  const std::filesystem::path path = repository_index_file(repo);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return "-";
  Index index;
  if (git_index_open(out(index), path.c_str()) != 0) return "-";
  std::string entries;
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    entries += std::to_string(entry->mode) + " " + std::to_string(GIT_INDEX_ENTRY_STAGE(entry)) + " " +
               oid_to_hex(entry->id) + " " + entry->path;
    entries += '\0';
  }
  git_oid id{};
  if (git_odb_hash(&id, entries.data(), entries.size(), GIT_OBJECT_BLOB) != 0) return "-";
  return oid_to_hex(id);
}

// The length of HEAD's reflog, which every move of HEAD lengthens, and `git`'s abort and reset too,
// even where they leave HEAD and the index as they were; "-" when there is none.
std::string head_reflog_length(git_repository* repo) {
  struct stat st {};
  if (::stat((git_dir(repo) / "logs" / "HEAD").c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size);
}

// What the operation writing over the repository as it stands records.
std::string record_text(git_repository* repo, const char* state_file, const git_oid& head, const git_oid& applied) {
  return std::string(state_file) + " " + oid_to_hex(head) + " " + oid_to_hex(applied) + " " + index_entries_id(repo) + " " +
         head_reflog_length(repo) + "\n";
}

struct SingleOperation {
  const char* state_file;
  const char* word;
};

// The operation in progress that writes a record; nullopt for any other state.
std::optional<SingleOperation> single_operation(git_repository* repo) {
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return SingleOperation{kMergeState, "merge"};
    case GIT_REPOSITORY_STATE_CHERRYPICK: return SingleOperation{kCherryPickState, "cherry-pick"};
    case GIT_REPOSITORY_STATE_REVERT: return SingleOperation{kRevertState, "revert"};
    default: return std::nullopt;
  }
}

// The commit the state file of the operation in progress names (MERGE_HEAD's first line: the
// commit Tolv merges); false when there is none.
bool applied_commit(git_repository* repo, git_oid& id) {
  const auto operation = single_operation(repo);
  if (!operation) return false;
  const auto text = read_file_start(git_dir(repo) / operation->state_file, GIT_OID_HEXSZ);
  return text && text->size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, text->data(), GIT_OID_HEXSZ) == 0;
}

}  // namespace

GitStatus begin_operation_write(git_repository* repo, const char* state_file, const git_oid& applied) {
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return st;
  const std::string text = record_text(repo, state_file, *git_object_id(head.get()), applied);
  keep_past_index_write(git_repository_path(repo), record_path(repo));
  if (auto written = platform::replace_file_atomically(record_path(repo), text); !written) {
    return fail(GitError::generic("Could not record the start of the operation in '" + record_path(repo).string() +
                                  "': " + os_error_text(written.error())));
  }
  return ok_unit;
}

GitStatus end_operation_write(git_repository* repo) {
  const auto path = record_path(repo);
  // Within a write the result is in the index only once the write's copy has become it.
  if (remove_once_index_is_written(git_repository_path(repo), path)) return ok_unit;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(GitError::generic("Could not remove '" + path.string() + "': " + os_error_text(errno)));
  }
  return ok_unit;
}

GitStatus write_index_keeping_operation_record(git_repository* repo, git_index* index) {
  auto stopped = operation_write_stopped(repo);
  if (auto st = write_index(index); !st) return st;
  git_oid applied{};
  const auto operation = single_operation(repo);
  if (!stopped || !*stopped || !operation || !applied_commit(repo, applied)) return ok_unit;
  return begin_operation_write(repo, operation->state_file, applied);
}

GitResult<bool> operation_write_stopped(git_repository* repo) {
  // One byte past the longest record tells a damaged one of any size without reading it all.
  const auto recorded = read_file_start(record_path(repo), kRecordBytes + 1);
  if (!recorded) return false;
  git_oid applied{};
  const auto operation = single_operation(repo);
  if (!operation || !applied_commit(repo, applied)) return false;
  Object head;
  if (git_revparse_single(out(head), repo, "HEAD^{commit}") != 0) return false;
  return *recorded == record_text(repo, operation->state_file, *git_object_id(head.get()), applied);
}

}  // namespace tolv::git

namespace tolv::git {

GitStatus refuse_unwritten_result(git_repository* repo) {
  auto stopped = operation_write_stopped(repo);
  if (!stopped) return fail(stopped.error());
  const auto operation = single_operation(repo);
  if (!*stopped || !operation) return ok_unit;
  return fail(GitError::generic(fmt::format(
      "The {0} was stopped while writing its result, so the index may hold only part of the {0}'s changes. "
      "Abort the {0} and start it again",
      operation->word)));
}

}  // namespace tolv::git
