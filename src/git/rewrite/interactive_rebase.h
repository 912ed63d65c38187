#pragma once
// The interactive rebase: an edited todo is checked against the repository as it is now (the
// todo may be stale), turned into replay steps and handed to the replay engine. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/replay_state.h"

namespace tolv::git {

// One line of the edited todo: "pick", "reword", "squash", "fixup" or "drop".
struct RebaseOp {
  std::string action;
  std::string commit_hash;
  std::optional<std::string> message;  // the new message of a "reword"
};

struct InteractiveRebaseRequest {
  std::string base_commit;
  std::vector<RebaseOp> operations;
  std::string expected_branch;  // full reference name HEAD named when the todo was prepared
  std::string expected_head;    // that branch's tip then, 40 lower-case hexadecimal digits
  std::optional<std::string> onto_commit;  // replay onto this commit instead of the base
};

// The todo's commits in todo order, then the range commits it leaves out as picks, oldest first;
// drops give no step. `range` holds the range's ids as hexadecimal text, oldest first.
GitResult<std::vector<ReplayStep>> rebase_steps(const std::vector<RebaseOp>& operations,
                                                const std::vector<std::string>& range, const std::string& base_commit);

GitStatus plan_interactive_rebase(const std::filesystem::path& repo_path, const InteractiveRebaseRequest& request);

}  // namespace tolv::git
