#pragma once
// Where an interactive pull replays the current branch: its own commits are those after the merge
// base with its upstream, and they go onto the upstream's tip. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct UpstreamRebasePoint {
  std::string upstream;  // short name, such as origin/main
  std::string base;      // merge base of HEAD and the upstream, 40 lower-case hexadecimal digits
  std::string onto;      // the upstream's tip
};

Json to_json_value(const UpstreamRebasePoint& point);

GitResult<UpstreamRebasePoint> upstream_rebase_point(const std::filesystem::path& repo_path);

}  // namespace tolv::git
