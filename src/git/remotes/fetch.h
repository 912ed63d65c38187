#pragma once
// Fetch from one named remote or from every configured remote, one after another; a failing
// remote does not stop the others. Every transfer runs first, the objects landing in the object
// store beside other writers; then `write_turn` is taken once and the remote-tracking references,
// FETCH_HEAD and the pruning are written under it, each reference only from the value it had when
// the fetch began: one something else changed during the transfer keeps that change
// (`tracking_tips.h`). `write_turn` is the caller's turn (`write_turn_held` where it holds the
// write lock already); `before_tip_write` is a test's hook into each reference write. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/session.h"
#include "git/core/write_turn.h"
#include "git/remotes/tracking_tips.h"

namespace tolv::git {

GitStatus fetch_from_remotes(const std::filesystem::path& repo_path, const std::optional<std::string>& remote,
                             bool prune, const std::optional<NetworkToken>& token, const WriteTurn& write_turn,
                             const TipWriteGuard::BeforeWrite& before_tip_write = {});

}  // namespace tolv::git
