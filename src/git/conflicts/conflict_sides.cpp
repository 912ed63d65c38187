/*
 * Shows the stages of a conflicted file and resolves the conflict by choosing one of them. Reading
 * looks up stages 1 to 3, views their blobs and turns them into previews. Resolving first makes
 * its checks, then replaces the stages in the loaded index with one stage 0 entry or none, brings
 * the working file in line, and finally writes the index. That order matters: until the last step
 * the index on disk still records the conflict.
 */
#include "git/conflicts/conflict_sides.h"

#include <array>

#include "git/core/index_write_lock.h"
#include "git/core/checkout_paths.h"
#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/session.h"
#include "git/conflicts/conflict_preview.h"

namespace tolv::git {
namespace {

constexpr const char* kNotInConflict = "File is not in a merge conflict";

// Stage 0 is left out on purpose: an entry there is an ordinary, merged file, not a conflict.
bool has_any_stage(git_index* index, const std::string& path) {
  for (int stage = 1; stage <= 3; ++stage) {
    if (git_index_get_bypath(index, path.c_str(), stage) != nullptr) return true;
  }
  return false;
}

// What stands at the working path, read without following a link; not_found when nothing does.
GitResult<std::filesystem::file_type> working_entry_type(const std::filesystem::path& full) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(full, error);
  if (error) {
    // `symlink_status` reports a missing path through the error code as well; here that is an
    // answer, since a conflicted file may have been deleted from the working tree.
    if (error == std::errc::no_such_file_or_directory) return std::filesystem::file_type::not_found;
    return fail(to_git_error(error));
  }
  return status.type();
}

// Deletes the file or link (never what a link points to) that stands at the working path.
GitStatus remove_working_entry(const std::filesystem::path& full, std::filesystem::file_type type) {
  std::error_code error;
  switch (type) {
    case std::filesystem::file_type::not_found:
      return ok_unit;
    case std::filesystem::file_type::symlink:
      // The retry's result replaces the first error, so a link that goes on the second try counts
      // as removed.
      if (std::filesystem::remove(full, error); error) error = retry_link_removal(full);
      break;
    default:
      std::filesystem::remove(full, error);
      break;
  }
  if (error) return fail(to_git_error(error));
  return ok_unit;
}

GitStatus checkout_resolved_path(git_repository* repo, git_index* index, const std::string& path) {
  // Force is needed because the working file may hold merge markers or edits, which a checkout
  // without it would leave in place.
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  // The index is written by the caller once the working file is in place.
  options.checkout_strategy = static_cast<unsigned>(GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_WRITE_INDEX);
  return checkout_exact_paths(options, {path}, [&](const git_checkout_options* exact) {
    return git_checkout_index(repo, index, exact);
  });
}

}  // namespace

Json to_json_value(const ConflictContents& contents) {
  return Json{{"base", contents.base},         {"ours", contents.ours},
              {"theirs", contents.theirs},     {"has_base", contents.has_base},
              {"has_ours", contents.has_ours}, {"has_theirs", contents.has_theirs},
              {"is_binary", contents.is_binary}, {"truncated", contents.truncated}};
}

GitResult<ConflictSide> parse_conflict_side(std::string_view text) {
  if (text == "base") return ConflictSide::Base;
  if (text == "ours") return ConflictSide::Ours;
  if (text == "theirs") return ConflictSide::Theirs;
  return fail(GitError::generic("Conflict side must be base, ours, or theirs"));
}

GitResult<ConflictContents> read_conflict_sides(const std::filesystem::path& repo_path,
                                                const std::filesystem::path& relative) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto index = load_index(repo->get());
  if (!index) return fail(index.error());
  const std::string path = to_git_path(relative);

  // The blobs own the bytes that `slots` only views, so they must live until the previews have
  // been copied out. Stage n sits at position n - 1: stage 2, ours, is `slots[1]`.
  std::array<Blob, 3> blobs;
  ConflictSlots slots;
  for (int stage = 1; stage <= 3; ++stage) {
    const git_index_entry* entry = git_index_get_bypath(index->get(), path.c_str(), stage);
    // A missing stage is normal: a file added on both sides has no base, and one deleted on a side
    // lacks that side's stage.
    if (entry == nullptr) continue;
    Blob& blob = blobs[stage - 1];
    if (auto st = check(git_blob_lookup(out(blob), repo->get(), &entry->id)); !st) return fail(st.error());
    slots[stage - 1] = std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  }
  if (!slots[0] && !slots[1] && !slots[2]) return fail(GitError::generic(kNotInConflict));

  ConflictContents contents;
  contents.is_binary = has_binary_side(slots);
  // Binary sides show a placeholder rather than cut text, so they never count as truncated.
  contents.truncated = !contents.is_binary && has_oversized_side(slots);
  contents.base = conflict_side_preview(slots, contents.is_binary, 0);
  contents.ours = conflict_side_preview(slots, contents.is_binary, 1);
  contents.theirs = conflict_side_preview(slots, contents.is_binary, 2);
  // These flags tell an empty file from a missing stage, as both have an empty preview.
  contents.has_base = slots[0].has_value();
  contents.has_ours = slots[1].has_value();
  contents.has_theirs = slots[2].has_value();
  return contents;
}

GitStatus write_conflict_side(const std::filesystem::path& repo_path, const std::filesystem::path& relative,
                              ConflictSide side) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir = git_repository_workdir(repo->get());
  if (git_repository_is_bare(repo->get()) || workdir == nullptr) {
    return fail(GitError::generic("Cannot resolve conflicts in a bare repository"));
  }
  if (auto st = ensure_no_symlinked_dirs(workdir, relative); !st) return st;
  auto index = load_index(repo->get());
  if (!index) return fail(index.error());
  const std::string path = to_git_path(relative);

  std::optional<git_index_entry> chosen;
  // The enum's values are the stage numbers, so the cast picks the stage directly. The struct is
  // copied because the index's own entry is removed below.
  if (const auto* entry = git_index_get_bypath(index->get(), path.c_str(), static_cast<int>(side))) chosen = *entry;
  // A missing chosen stage is an error only if no other stage exists. With stages 1 and 2 present
  // and "theirs" chosen, `chosen` stays empty and the file is deleted.
  if (!has_any_stage(index->get(), path)) return fail(GitError::generic(kNotInConflict));
  // A folder is never replaced nor deleted for a file's conflict; a link is replaced, never
  // written through.
  const std::filesystem::path full = std::filesystem::path(workdir) / relative;
  auto working = working_entry_type(full);
  if (!working) return fail(working.error());
  if (*working == std::filesystem::file_type::directory) {
    return fail(GitError::generic("Refusing to remove a directory while resolving a file conflict"));
  }
  // The entry's path points into the index; keep a copy before its entries are removed.
  const std::string entry_path = path;
  if (chosen) chosen->path = entry_path.c_str();

  // Every stage must go, or a leftover would keep the path in conflict. Stages that are absent
  // report GIT_ENOTFOUND, which is expected. This changes only the index in memory.
  for (int stage = 0; stage <= 3; ++stage) {
    if (int rc = git_index_remove(index->get(), path.c_str(), stage); rc < 0 && rc != GIT_ENOTFOUND) {
      return fail(GitError::from_libgit2(rc));
    }
  }
  if (chosen) {
    // The copy still carries its old stage in its flags; without the reset it would be added back
    // as a conflict entry.
    GIT_INDEX_ENTRY_STAGE_SET(&*chosen, 0);
    if (auto st = check(git_index_add(index->get(), &*chosen)); !st) return st;
    // The link has to go before the checkout; an ordinary file is left for the forced checkout to
    // overwrite.
    if (*working == std::filesystem::file_type::symlink) {
      if (auto st = remove_working_entry(full, *working); !st) return st;
    }
    if (auto st = checkout_resolved_path(repo->get(), index->get(), path); !st) return st;
  } else if (auto st = remove_working_entry(full, *working); !st) {
    return st;
  }
  // A failed checkout or removal returns before this, so the conflict stays on disk and the call
  // can be repeated.
  return write_index(index->get());
}

// `remove` sets no error for a path that is already gone, so a link that vanished between the
// tries counts as success.
std::error_code retry_link_removal(const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::remove(link, error);
  return error;
}

}  // namespace tolv::git
