#pragma once
// The steps of `run_repo_command` (repo_command.h) that do not depend on a command's types, each
// named for what it does and tested through the runner.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/repo_access.h"
#include "git/core/git_folder_modes.h"
#include "git/core/index_write_lock.h"
#include "git/core/repo_guard.h"
#include "git/core/session.h"
#include "util/result.h"

namespace tolv {

// Takes what the command's access asks for before its path is read: a network operation's token
// (`Network`), the repository's write lock (`Write`, `WriteRefs`).
std::optional<git::NetworkToken> begin_access(git::RepoGuard& guard, RepoAccess access);

// Why the command must not start: a file libgit2 reads by itself is a FIFO or another special
// file, which would hold the pool thread (and a writer's lock); for a writer, also a nested rule
// file or a file it writes in the Git directory.
std::optional<std::string> refuse_special_places(const std::filesystem::path& path, RepoAccess access);

// Lets the command's handles share the packs kept open between commands.
void share_kept_packs(CommandContext& ctx, const std::filesystem::path& path);

// git's modes for what a command that may write (`Write`, `WriteRefs`, the network ones) makes
// in the Git folders, held in `modes` for its whole work, its transfer included.
void hold_git_folder_modes(std::optional<git::GitFolderModes>& modes, const std::filesystem::path& path,
                           RepoAccess access);

// Git's lock of the index, for a command that may write it (`Write`; `NetworkWrite` takes it with
// its write turn), into `lock` unless it holds it already: held from before the work reads the
// index to the end of the work. Why the command must not go on, where the lock exists (another
// program's, or one a crash left) or cannot be made: before it has changed anything.
std::optional<std::string> take_index_lock(std::optional<git::IndexWriteLock>& lock, const std::filesystem::path& path,
                                           RepoAccess access);

// The command's answer once the index it wrote is the repository's, by the end's steps in order:
// the entry bits kept (with git's reapplication of the sparse patterns), the write's copy made the
// index, the lock let go. A step that fails fails an answer that was a success, with the first
// failure; the later steps are taken all the same (the working tree holds the write's result).
template <class R>
Result<R> finish_index_write(std::optional<git::IndexWriteLock>& lock, Result<R> answer) {
  if (!lock) return answer;
  git::GitStatus kept = lock->keep_entry_bits();
  git::GitStatus written = lock->write_copy_as_index();
  lock->release();
  for (const git::GitStatus* step : {&kept, &written}) {
    if (!*step && answer) return fail(step->error().text());
  }
  return answer;
}

}  // namespace tolv
