#pragma once
// The settings that decide who git says makes a commit (user.*, author.*, committer.* and
// user.useConfigOnly), read from the configuration files git reads for a repository, in git's
// order: the system's (unless GIT_CONFIG_NOSYSTEM), the user's, the repository's, then the
// working tree's own "config.worktree" where extensions.worktreeConfig is on (which libgit2 1.5
// leaves out), each file's includes where they stand. Blocking.
#include <optional>
#include <string>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

struct IdentitySetting {
  std::string name;                  // lowercase: "user.name", "author.email", "user.useconfigonly"...
  std::optional<std::string> value;  // none for a name written without "=", which git refuses here
};

// The settings in the order git meets them (a later one over an earlier), or none where the files
// read might not be the ones git reads: configuration given by the environment (`environment` is
// what git is given, "NAME=value" entries), a condition of `includeIf` libgit2 does not know, a
// configuration libgit2 cannot read.
std::optional<std::vector<IdentitySetting>> read_identity_settings(git_repository* repo,
                                                                   const std::vector<std::string>& environment);

// The value of `name` in `environment`; none when it is not set.
std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name);

// Git's reading of a boolean setting or variable (true/yes/on, false/no/off, "" as false, a
// whole decimal number as its truth); none for what git would refuse, or a number written with
// a unit, which git reads and this does not.
std::optional<bool> git_boolean_text(const std::optional<std::string>& value);

}  // namespace tolv::git
