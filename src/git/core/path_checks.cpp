/*
 * Guards that run before files or history are changed, each returning the first reason to refuse.
 * The path guards work on the output of path_components: one turns text into a relative path,
 * another looks on disk for links among that path's folders, which the text alone cannot show. The
 * repository guards combine libgit2's state and status with the index and Tolv's own rebase
 * record. They only read, so their answer holds for the moment of the call.
 */
#include "git/core/path_checks.h"

#include <array>
#include <system_error>

#include "git/core/kept_entry_bits.h"
#include "git/core/libgit2.h"
#include "git/core/path_components.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "git/core/session.h"
#include "util/os_error.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

// Compares the whole name, ignoring ASCII case: ".GIT" matches, ".gitignore" does not.
bool is_git_metadata_name(std::string_view name) { return ascii_lowercase(name) == ".git"; }

}  // namespace

// Rebuilds the path from its names instead of keeping the text, so "./a//b/" becomes "a/b". A ".."
// is refused wherever it stands, even in "a/../b", which would stay inside; a ".git" name is
// refused at any depth, as in "sub/.git/config".
GitResult<std::filesystem::path> validate_repo_relative_path(std::string_view path) {
  if (path.empty()) return fail(GitError::generic("Repository path must not be empty"));
  std::filesystem::path result;
  for (const auto& part : path_components(path)) {
    switch (part.kind) {
      case PathComponent::Kind::Root:
      case PathComponent::Kind::ParentDir:
        return fail(GitError::generic(kPathOutsideWorktree));
      case PathComponent::Kind::CurDir:
        break;
      case PathComponent::Kind::Name:
        if (is_git_metadata_name(part.text)) {
          return fail(GitError::generic("Git metadata paths cannot be changed through file operations"));
        }
        // Appending an absolute path would replace what is already in `result`; a Name holds no
        // "/", so this can only extend it.
        result /= part.text;
        break;
    }
  }
  // Reached by "." or "./", which are not empty text but hold no name.
  if (result.empty()) return fail(GitError::generic("Repository path must name a file or directory"));
  return result;
}

std::string to_git_path(const std::filesystem::path& path) {
  std::string joined;
  for (const auto& part : path_components(path.string())) {
    // A ".." is skipped, not resolved: "/a/../b" gives "a/b". The result is therefore no proof
    // that the path was a valid relative one.
    if (part.kind != PathComponent::Kind::Name) continue;
    if (!joined.empty()) joined += '/';
    joined += part.text;
  }
  return joined;
}

GitStatus ensure_no_symlinked_dirs(const std::filesystem::path& workdir, const std::filesystem::path& relative) {
  auto parts = path_components(relative.string());
  if (parts.empty()) return ok_unit;
  std::filesystem::path current = workdir;
  // Stops before the last component, so for "a/b/c" only "a" and "a/b" are examined; the target
  // itself may be a symbolic link.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& part = parts[i];
    if (part.kind == PathComponent::Kind::CurDir) continue;
    if (part.kind != PathComponent::Kind::Name) return fail(GitError::generic(kPathOutsideWorktree));
    current /= part.text;
    std::error_code error;
    // Unlike `status`, this does not follow the link, so a link to a folder is still seen as a
    // link.
    auto status = std::filesystem::symlink_status(current, error);
    if (error) {
      // Nothing can lie below a folder that does not exist, so there is no link left to find. The
      // missing entry can show as an error code or as a file type, hence the second test below.
      if (error == std::errc::no_such_file_or_directory) return ok_unit;
      return fail(to_git_error(error));
    }
    if (status.type() == std::filesystem::file_type::not_found) return ok_unit;
    if (status.type() == std::filesystem::file_type::symlink) {
      return fail(GitError::generic("File operations cannot traverse a symlinked directory"));
    }
  }
  return ok_unit;
}

GitStatus ensure_clean_worktree(git_repository* repo) {
  // Asked before the status list so that conflicts get a message telling how to get out of them.
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts) return fail(conflicts.error());
  if (*conflicts) {
    return fail(GitError::generic(
        "Cannot integrate changes while the index has unresolved conflicts. Resolve them or abort the current "
        "operation first."));
  }
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Ignored and unmodified files are not requested, so they add no entries and an entry in the
  // list means a change.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  StatusList statuses;
  if (auto listed = check(git_status_list_new(out(statuses), repo, &options)); !listed) return fail(listed.error());
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  const std::size_t count = git_status_list_entrycount(statuses.get());
  for (std::size_t i = 0; i < count; ++i) {
    // Changes that `is_skip_worktree_change` recognises do not count; the first other entry is
    // enough to refuse.
    if (is_skip_worktree_change(index.get(), *git_status_byindex(statuses.get(), i))) continue;
    return fail(GitError::generic("Cannot integrate changes: working tree, index, or untracked files have changes"));
  }
  return ok_unit;
}

std::string_view repository_state_name(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "Merge";
    case GIT_REPOSITORY_STATE_REVERT: return "Revert";
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "RevertSequence";
    case GIT_REPOSITORY_STATE_CHERRYPICK: return "CherryPick";
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "CherryPickSequence";
    case GIT_REPOSITORY_STATE_BISECT: return "Bisect";
    case GIT_REPOSITORY_STATE_REBASE: return "Rebase";
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE: return "RebaseInteractive";
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "RebaseMerge";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "ApplyMailbox";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "ApplyMailboxOrRebase";
    // Covers the clean state and values without a case above; a message built from such a value
    // simply has no name in it.
    default: return {};
  }
}

GitStatus ensure_no_operation_in_progress(git_repository* repo, std::string_view action) {
  const std::string act(action);
  int state = git_repository_state(repo);
  if (state != GIT_REPOSITORY_STATE_NONE) {
    return fail(GitError::generic("Cannot " + act + " while Git operation " + std::string(repository_state_name(state)) +
                                  " is in progress. Finish or abort the operation first."));
  }
  // Conflicts can exist without an operation: applying a stash may leave them while the repository
  // state stays clean.
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts) return fail(conflicts.error());
  if (*conflicts) {
    return fail(GitError::generic("Cannot " + act +
                                  " while the index has unresolved conflicts. Resolve them or use Abort Operation first."));
  }
  // This record is Tolv's own, so a clean state from libgit2 does not rule it out. One that fails
  // to load also stops the action.
  auto record = load_rebase_state(repo);
  if (!record) return fail(GitError::generic(record.error()));
  if (*record) {
    return fail(GitError::generic("Cannot " + act +
                                  " while a Tolv interactive rebase is awaiting recovery. Continue or abort the rebase "
                                  "first."));
  }
  return ok_unit;
}

}  // namespace tolv::git
