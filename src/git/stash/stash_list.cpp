/*
 * Walks the stash list through libgit2's callback, either to collect every entry or to check a
 * single one. Positions shift whenever a stash is added or dropped, so verify_stash_entry compares
 * the id at a position with the id the caller expects.
 */
#include "git/stash/stash_list.h"

#include <optional>

#include "git/core/repository_open.h"
#include "git/core/object_text.h"

namespace tolv::git {

Json to_json_value(const StashEntry& entry) {
  return Json{{"index", entry.index}, {"message", entry.message}, {"oid", entry.oid}};
}

GitResult<std::vector<StashEntry>> list_stashes(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  std::vector<StashEntry> entries;
  auto collect = [](size_t index, const char* message, const git_oid* id, void* payload) -> int {
    auto& list = *static_cast<std::vector<StashEntry>*>(payload);
    list.push_back(StashEntry{index, object_text(message), oid_to_hex(*id)});
    return 0;
  };
  if (auto walked = check(git_stash_foreach(repo->get(), collect, &entries)); !walked) return fail(walked.error());
  return entries;
}

GitStatus verify_stash_entry(git_repository* repo, std::uint64_t index, const std::string& stash_oid) {
  git_oid expected;
  if (auto parsed = check(git_oid_fromstrn(&expected, stash_oid.data(), stash_oid.size())); !parsed) {
    return fail(parsed.error());
  }
  struct Search {
    std::uint64_t index;
    const git_oid* expected;
    std::optional<bool> matches;
  } search{index, &expected, std::nullopt};
  // Returning 0 goes on to the next stash; 1 ends the walk once the wanted position has been
  // compared.
  auto compare = [](size_t position, const char*, const git_oid* id, void* payload) -> int {
    auto& wanted = *static_cast<Search*>(payload);
    if (position != wanted.index) return 0;
    wanted.matches = git_oid_equal(id, wanted.expected) != 0;
    return 1;
  };
  // A callback that stops the walk makes it answer 1, which is no failure.
  if (auto walked = check(git_stash_foreach(repo, compare, &search)); !walked) return fail(walked.error());
  // `matches` stays empty when the walk never reaches the position, such as index 2 in a list of
  // 2, and that is refused just like a different id.
  if (!search.matches.value_or(false)) return fail(GitError::generic(kStashListChanged));
  return ok_unit;
}

}  // namespace tolv::git
