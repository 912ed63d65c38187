#pragma once
// The store of the rebase continuation record in the repository's Git directory: replaced
// atomically (temporary file, flush to disk, rename) with a backup of the previous record, so a
// crash at any point leaves a readable record. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/libgit2.h"
#include "git/core/replay_state.h"
#include "util/result.h"

namespace tolv::git {

inline constexpr const char* kReplayStateFileName = "tolv-studio-rebase-state.json";

struct ReplayStateFiles {
  std::filesystem::path record;
  std::filesystem::path backup;
  std::filesystem::path temporary;  // unique per process and moment
};

ReplayStateFiles replay_state_files(git_repository* repo);

Status<> save_rebase_state(git_repository* repo, const ReplayState& state);
// No record (nullopt), a checked record, or an error message.
Result<std::optional<ReplayState>> load_rebase_state(git_repository* repo);
Status<> remove_rebase_state(git_repository* repo);

}  // namespace tolv::git
