#include "commands/repo_command_steps.h"

#include "git/core/kept_packs.h"
#include "git/core/library_read_places.h"
#include "git/core/worktree_rule_files.h"

namespace tolv {

std::optional<git::NetworkToken> begin_access(git::RepoGuard& guard, RepoAccess access) {
  std::optional<git::NetworkToken> token;
  if (access == RepoAccess::Network) token = guard.begin_network_operation();
  if (access == RepoAccess::Write || access == RepoAccess::WriteRefs) guard.begin_write();
  return token;
}

std::optional<std::string> refuse_special_places(const std::filesystem::path& path, RepoAccess access) {
  if (auto special = git::special_library_read_place(path)) return special;
  if (access != RepoAccess::Write && access != RepoAccess::WriteRefs && access != RepoAccess::Network) return std::nullopt;
  if (auto special = git::special_worktree_rule_file(path)) return special;
  return git::special_git_dir_write_place(path);
}

void share_kept_packs(CommandContext& ctx, const std::filesystem::path& path) {
  git::keep_packs_open(*ctx.state.git_state->read()->kept_packs, path);
}

void take_index_lock(std::optional<git::IndexWriteLock>& lock, const git::RepoGuard& guard,
                     const std::filesystem::path& path, RepoAccess access) {
  if (lock || (access != RepoAccess::Write && access != RepoAccess::Network)) return;
  if (auto taken = git::IndexWriteLock::take(path, [&] { guard.record_held_locks(); })) lock.emplace(std::move(*taken));
}

}  // namespace tolv
