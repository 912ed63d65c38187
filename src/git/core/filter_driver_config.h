#pragma once
// A filter driver as git reads it from "filter.<name>.*": the clean and smudge commands, the
// long-running process, and whether it is required. git knows a driver when its configuration
// names any of these; a path whose "filter" attribute names no known driver is not filtered.
#include <git2.h>

#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

enum class FilterDirection { Clean, Smudge };

struct FilterDriver {
  std::string name;
  std::string clean;
  std::string smudge;
  std::string process;
  bool required = false;

  // The one-shot command for the direction; empty where the process (which git prefers to
  // clean and smudge) or nothing serves it.
  const std::string& command_for(FilterDirection direction) const;
  bool runs_anything_for(FilterDirection direction) const { return !command_for(direction).empty() || !process.empty(); }
};

// Whether the configuration defines any driver: where it defines none, no path is filtered by
// one whatever its attributes say. True where it cannot be read.
bool defines_filter_drivers(git_repository* repo);
bool defines_filter_drivers(git_config* config);

// The driver `name` as the repository's configuration defines it; none when git knows none.
GitResult<std::optional<FilterDriver>> read_filter_driver(git_repository* repo, const std::string& name);

}  // namespace tolv::git
