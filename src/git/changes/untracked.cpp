/*
 * Lists untracked files below a folder one page at a time, by running a full status of that folder
 * and walking its entries past the offset. No state is kept between calls, so files that appear or
 * vanish in between shift the later pages.
 */
#include "git/changes/untracked.h"

#include <limits>

#include "git/core/path_text.h"
#include "git/core/repository_open.h"
#include "json/to_json.h"

namespace tolv::git {

Json to_json_value(const UntrackedPage& page) {
  return Json{{"entries", to_json(page.entries)}, {"has_more", page.has_more}, {"next_offset", page.next_offset}};
}

GitResult<UntrackedPage> list_untracked_page(const std::filesystem::path& repo_path, const std::string& directory,
                                             std::uint64_t offset) {
  auto opened = open_repository(repo_path);
  if (!opened) return fail(opened.error());
  Repository repo = std::move(opened.value());

  StrArrayView pathspec({directory});
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Untracked folders are opened so that their files become rows of their own, and the folder's
  // name is matched as it stands, not as a pattern.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  options.pathspec = *pathspec.get();

  const auto submodules = submodule_paths(repo.get());
  StatusList list;
  if (auto listed = check(git_status_list_new(out(list), repo.get(), &options)); !listed) return fail(listed.error());

  UntrackedPage page;
  std::uint64_t skipped = 0;
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    // Status also gives changed tracked files here. They are dropped before the offset is counted,
    // so offsets count untracked rows only.
    if (entry == nullptr || !(entry->status & GIT_STATUS_WT_NEW)) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    // A full page ends the walk only when one more untracked entry turns up: exactly 1000 files
    // leave `has_more` false, 1001 set it.
    if (page.entries.size() == kUntrackedPageSize) {
      page.has_more = true;
      break;
    }
    page.entries.push_back(
        {path_text(status_entry_path(*entry)), "untracked", status_entry_kind(*entry, submodules)});
  }
  const std::uint64_t taken = page.entries.size();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Offset 1000 with 500 rows taken gives 1500. A sum that would pass the largest value stops
  // there instead of wrapping round to a small offset and starting the list over.
  page.next_offset = offset > max - taken ? max : offset + taken;
  return page;
}

}  // namespace tolv::git
