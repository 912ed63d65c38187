#pragma once
// The operations done by the installed `git` command line instead of libgit2. Each text reaches
// git as one argument, or as its standard input, exactly as given. Blocking: call from the
// blocking work.
#include <filesystem>
#include <string>

#include "git/core/git_command.h"

namespace tolv::git {

// `git branch -m -- <old> <new>`; on failure the runner's failure text.
GitStatus cli_rename_branch(const std::filesystem::path& workdir, const std::string& old_name,
                            const std::string& new_name);

// `git verify-commit --verbose <id>`: exit status 0 means a valid signature; both outputs as git wrote them.
GitResult<GitOutput> cli_verify_commit(const std::filesystem::path& workdir, const std::string& commit_id);

// `git tag --annotate --file - -- <name> <target>` with the message on standard input, then the
// new tag object's id
// from `git rev-parse --verify --end-of-options refs/tags/<name>`.
GitResult<std::string> cli_create_annotated_tag(const std::filesystem::path& workdir, const std::string& name,
                                                const std::string& message, const std::string& target_id);

}  // namespace tolv::git
