#include "git/rewrite/interactive_rebase.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "git/core/object_id.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/rewrite/rebase_range.h"
#include "git/rewrite/replay_engine.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// No value means that the commit gets no step. Unknown actions would look the same, so
// rebase_steps refuses them with known_action beforehand.
std::optional<ReplayAction> action_for(const RebaseOp& op) {
  if (op.action == "pick") return ReplayAction::pick();
  if (op.action == "reword") return ReplayAction::reword(op.message.value_or(""));
  if (op.action == "squash") return ReplayAction::squash();
  if (op.action == "fixup") return ReplayAction::fixup();
  return std::nullopt;  // "drop"
}

bool known_action(const std::string& action) {
  return action == "pick" || action == "reword" || action == "squash" || action == "fixup" || action == "drop";
}

bool blank(const std::optional<std::string>& message) {
  return !message || trim_unicode_whitespace(*message).empty();
}

}  // namespace

GitResult<std::vector<ReplayStep>> rebase_steps(const std::vector<RebaseOp>& operations,
                                                const std::vector<std::string>& range, const std::string& base_commit) {
  // The pointers refer to elements of `operations`, which outlives the map.
  std::map<std::string, const RebaseOp*> chosen;
  std::vector<std::string> order;
  for (const auto& op : operations) {
    auto id = parse_oid(op.commit_hash);
    if (!id) return fail(id.error());
    // Ids are compared in the form oid_to_hex gives, the one the caller built `range` with.
    const std::string hex = oid_to_hex(*id);
    if (std::find(range.begin(), range.end(), hex) == range.end()) {
      return fail(GitError::generic(
          fmt::format("Rebase operation targets commit {} which is not in range {}..HEAD", op.commit_hash, base_commit)));
    }
    if (!known_action(op.action)) return fail(GitError::generic(fmt::format("Unsupported rebase action: {}", op.action)));
    if (op.action == "reword" && blank(op.message)) return fail(GitError::generic("Reword requires a non-empty message"));
    if (chosen.count(hex) != 0) {
      return fail(GitError::generic(fmt::format("Rebase todo contains commit {} more than once", op.commit_hash)));
    }
    chosen.emplace(hex, &op);
    order.push_back(hex);
  }
  for (const auto& hex : range) {
    if (chosen.count(hex) == 0) order.push_back(hex);
  }

  std::vector<ReplayStep> steps;
  for (const auto& hex : order) {
    auto found = chosen.find(hex);
    if (found == chosen.end()) {
      steps.push_back(ReplayStep{hex, ReplayAction::pick()});
    } else if (auto action = action_for(*found->second)) {
      steps.push_back(ReplayStep{hex, std::move(*action)});
    }
  }
  // Checked on the finished steps, because a drop can bring a squash to the front: "drop 1",
  // "squash 2" leaves nothing for 2 to join. If everything is dropped, the list is empty and
  // passes.
  if (!steps.empty() && (steps.front().action.kind == ReplayAction::Kind::Squash ||
                         steps.front().action.kind == ReplayAction::Kind::Fixup)) {
    return fail(GitError::generic("Cannot squash or fixup the first commit of a rebase range"));
  }
  return steps;
}

GitStatus plan_interactive_rebase(const std::filesystem::path& repo_path, const InteractiveRebaseRequest& request) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "start an interactive rebase"); !st) return st;
  if (auto st = ensure_clean_worktree(repo->get()); !st) return st;
  auto base = lookup_commit(repo->get(), request.base_commit);
  if (!base) return fail(base.error());
  // Copied before the next line may move `base` away; the range still starts at the base when the
  // replay goes onto another commit.
  const git_oid base_id = *git_commit_id(base->get());
  auto onto = request.onto_commit ? lookup_commit(repo->get(), *request.onto_commit) : std::move(base);
  if (!onto) return fail(onto.error());

  Reference head;
  // Fails on a branch without commits, where there is nothing to rebase.
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return st;
  if (!git_reference_is_branch(head.get())) return fail(GitError::generic("Cannot rebase on a detached HEAD"));
  const std::string branch_ref = git_reference_name(head.get());
  if (!is_valid_utf8(branch_ref)) return fail(GitError::generic("Invalid HEAD"));
  Object head_commit;
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) return st;
  const git_oid head_id = *git_object_id(head_commit.get());

  if (branch_ref != request.expected_branch) {
    return fail(GitError::generic("Current branch changed after the rebase todo was opened; reload the todo and try again"));
  }
  if (oid_to_hex(head_id) != request.expected_head) {
    return fail(GitError::generic("Current branch tip changed after the rebase todo was opened; reload the todo and try again"));
  }
  if (auto st = check_rebase_base(repo->get(), head_id, base_id, request.onto_commit.has_value()); !st) return st;

  auto range = list_rebase_range(repo->get(), head_id, base_id);
  if (!range) return fail(range.error());
  std::vector<std::string> range_hex;
  // The range keeps its order here; rebase_steps relies on it to add the left-out commits oldest
  // first.
  for (const auto& id : *range) range_hex.push_back(oid_to_hex(id));
  auto steps = rebase_steps(request.operations, range_hex, request.base_commit);
  if (!steps) return fail(steps.error());
  return start_replay(repo->get(), onto->get(), std::move(*steps), branch_ref, head_id);
}

}  // namespace tolv::git
