/*
 * Turns one configuration setting into libgit2 diff options in two steps: a read that can fail and
 * passes its error on, and a conversion that cannot fail.
 */
#include "git/changes/diff_settings.h"

#include "git/config/config_bool.h"

namespace tolv::git {

GitResult<DiffSettings> read_diff_settings(git_repository* repo) {
  auto indent_heuristic = read_config_bool(repo, "diff.indentHeuristic");
  if (!indent_heuristic) return fail(indent_heuristic.error());
  return DiffSettings{*indent_heuristic};
}

git_diff_options diff_options(const DiffSettings& settings) {
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  if (settings.indent_heuristic) options.flags |= GIT_DIFF_INDENT_HEURISTIC;
  return options;
}

}  // namespace tolv::git
