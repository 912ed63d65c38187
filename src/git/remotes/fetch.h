#pragma once
// Fetch from one named remote or from every configured remote, one after another; a failing
// remote does not stop the others. Every transfer runs first, the objects landing in the object
// store beside other writers; then `write_turn` is taken once and the remote-tracking references,
// FETCH_HEAD and the pruning are written under it; a reference something else moved during the
// transfer keeps its newer value (`tracking_tips.h`). Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/session.h"
#include "git/core/write_turn.h"

namespace tolv::git {

GitStatus fetch_from_remotes(const std::filesystem::path& repo_path, const std::optional<std::string>& remote,
                             bool prune, const std::optional<NetworkToken>& token, const WriteTurn& write_turn = write_turn_held);

}  // namespace tolv::git
