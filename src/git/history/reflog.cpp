/*
 * Reads HEAD's reflog through libgit2, copies each entry into plain values and turns them into
 * JSON on request.
 */
#include "git/history/reflog.h"

#include "git/core/libgit2.h"
#include "git/core/object_text.h"
#include "git/core/repository_open.h"

namespace tolv::git {

Json to_json_value(const ReflogEntry& entry) {
  return Json{{"index", entry.index},         {"new_oid", entry.new_oid},     {"old_oid", entry.old_oid},
              {"message", entry.message},     {"committer", entry.committer}, {"email", entry.email},
              {"timestamp", entry.timestamp}};
}

GitResult<std::vector<ReflogEntry>> read_head_reflog(const std::filesystem::path& repo_path, std::uint64_t limit) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Reflog reflog;
  if (auto read = check(git_reflog_read(out(reflog), repo->get(), "HEAD")); !read) return fail(read.error());

  std::vector<ReflogEntry> entries;
  const std::size_t count = git_reflog_entrycount(reflog.get());
  // The limit bounds positions looked at, not entries returned: with a limit of 3 and a zero new
  // id at position 1, the result holds positions 0 and 2.
  for (std::size_t position = 0; position < count && position < limit; ++position) {
    const git_reflog_entry* entry = git_reflog_entry_byindex(reflog.get(), position);
    if (entry == nullptr) break;
    const git_oid* new_id = git_reflog_entry_id_new(entry);
    if (git_oid_is_zero(new_id)) continue;
    const git_signature* who = git_reflog_entry_committer(entry);
    // The position is stored rather than the size of the list, so skipped entries leave gaps in
    // the numbering. The strings are copied because the entry belongs to `reflog`, which is freed
    // on return. The time is in seconds since the epoch, and the signature's zone offset is not
    // carried over.
    entries.push_back(ReflogEntry{position, oid_to_hex(*new_id), oid_to_hex(*git_reflog_entry_id_old(entry)),
                                  object_text(git_reflog_entry_message(entry)), object_text(who->name),
                                  object_text(who->email), static_cast<std::int64_t>(who->when.time)});
  }
  return entries;
}

}  // namespace tolv::git
