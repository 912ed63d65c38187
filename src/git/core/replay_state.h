#pragma once
// The rebase continuation record: what the replay engine needs to continue or undo a rebase.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace tolv::git {

struct ReplayAction {
  enum class Kind { Pick, Reword, Squash, Fixup };
  Kind kind = Kind::Pick;
  std::string message;  // the new message of a Reword

  static ReplayAction pick() { return {Kind::Pick, {}}; }
  static ReplayAction reword(std::string message) { return {Kind::Reword, std::move(message)}; }
  static ReplayAction squash() { return {Kind::Squash, {}}; }
  static ReplayAction fixup() { return {Kind::Fixup, {}}; }
  bool operator==(const ReplayAction&) const = default;
};

// One commit to replay, written as the pair [commit id, action].
struct ReplayStep {
  std::string commit;
  ReplayAction action;
  bool operator==(const ReplayStep&) const = default;
};

struct ReplayState {
  std::string onto;
  std::string original_head;
  std::string expected_head;  // HEAD after the last completed step
  std::string branch_ref;     // "refs/heads/..."
  std::vector<ReplayStep> steps;
  std::uint64_t next_step = 0;
  bool step_applied = false;  // step `next_step` is applied to index and worktree, not committed
  std::optional<std::string> pending_tree;
  std::optional<std::vector<std::string>> pending_parents;
  bool operator==(const ReplayState&) const = default;
};

Json to_json_value(const ReplayAction& action);
Json to_json_value(const ReplayStep& step);
Json to_json_value(const ReplayState& state);

// Reads a record; the error names the problem, what was expected and the line and column.
Result<ReplayState> decode_replay_state(std::string_view text);

}  // namespace tolv::git
