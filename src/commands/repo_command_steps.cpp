/*
 * Tests a command's RepoAccess to decide what it must hold and what stops it. Locks and modes go
 * into optionals owned by the runner, so they last for its whole work, and a refusal comes back as
 * text, with no value meaning go on. begin_access comes first, before the path the other steps
 * need is read.
 */
#include "commands/repo_command_steps.h"

#include "git/core/kept_packs.h"
#include "git/core/library_read_places.h"
#include "git/core/worktree_rule_files.h"

namespace tolv {

std::optional<git::NetworkToken> begin_access(git::RepoGuard& guard, RepoAccess access) {
  std::optional<git::NetworkToken> token;
  if (is_network(access)) token = guard.begin_network_operation();
  // Network commands are left out: they take the write lock later, in their write turn, so a
  // transfer does not hold it.
  if (access == RepoAccess::Write || access == RepoAccess::WriteRefs) guard.begin_write();
  return token;
}

std::optional<std::string> refuse_special_places(const std::filesystem::path& path, RepoAccess access) {
  if (auto special = git::special_library_read_place(path)) return special;
  // Readers stop here; the remaining places matter only to a command that may write.
  if (access != RepoAccess::Write && access != RepoAccess::WriteRefs && !is_network(access)) return std::nullopt;
  if (auto special = git::special_worktree_rule_file(path)) return special;
  return git::special_git_dir_write_place(path);
}

void share_kept_packs(CommandContext& ctx, const std::filesystem::path& path) {
  git::keep_packs_open(*ctx.state.git_state->read()->kept_packs, path);
}

void hold_git_folder_modes(std::optional<git::GitFolderModes>& modes, const std::filesystem::path& path,
                           RepoAccess access) {
  if (access == RepoAccess::Write || access == RepoAccess::WriteRefs || is_network(access)) modes.emplace(path);
}

std::optional<std::string> take_index_lock(std::optional<git::IndexWriteLock>& lock, const std::filesystem::path& path,
                                           RepoAccess access) {
  // A repeated call within one command does nothing once the lock is held. A plain Network command
  // also arrives here from its write turn and leaves without a lock.
  if (lock || (access != RepoAccess::Write && access != RepoAccess::NetworkWrite)) return std::nullopt;
  auto taken = git::IndexWriteLock::take(path);
  if (!taken) return taken.error().text();
  // Taking can succeed without yielding a lock; `lock` then stays empty and finish_index_write
  // returns the answer untouched.
  if (*taken) lock.emplace(std::move(**taken));
  return std::nullopt;
}

}  // namespace tolv
