#pragma once
// Which project is open: switching to a folder, closing the active project and releasing the watch
// of an earlier one. Switches and closes draw tickets from `repo_generation` before they queue for
// `repo_switch_lock` (the command dispatcher draws them as the requests arrive); one that a newer
// request overtook while it waited gives up.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct ProjectInfo {
  std::string path;  // the canonical repository root, its bytes as they are
  std::string name;  // its last component, "" when there is none
  std::optional<std::string> git_branch;
};

Json to_json_value(const ProjectInfo& info);

// Makes the repository holding `requested_path` the active project, watches its root (batches go
// to `app` as "file-changes"), points the file service at it and tells a local AI back end.
// `ticket`, when given, was drawn when the request arrived; else one is drawn now.
Result<ProjectInfo> switch_project(AppState& state, AppHandle& app, const std::string& requested_path,
                                   std::optional<std::uint64_t> ticket = std::nullopt);

// Closes the active project when `expected_path` still names it.
Status<> close_project(AppState& state, const std::string& expected_path,
                       std::optional<std::uint64_t> ticket = std::nullopt);

// Stops watching a folder that is not the active project; true when it was watched.
Result<bool> unwatch_project(AppState& state, const std::string& path);

// Adds one to the counter, saturating at its largest value; the value after the addition.
std::uint64_t draw_switch_ticket(std::atomic<std::uint64_t>& generation);

}  // namespace tolv
