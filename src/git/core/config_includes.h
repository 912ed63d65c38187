#pragma once
// The files a Git config file includes (`include.path` and `includeIf.<condition>.path`), read
// from its text as git parses it. Every condition counts as met, so a file is found whether or
// not git would read it for this repository.
#include <filesystem>
#include <string_view>
#include <vector>

namespace tolv::git {

// The included files in the order written, each resolved as the linked libgit2 (1.5) resolves it:
// "~/" from `home` (libgit2's global folder; its further slashes dropped), an absolute path as
// written, any other from the folder of `config_file`, "~", "~user/x" and "%(prefix)/x" among
// them. "~/" without a home is left out: libgit2 then reads no file. Parsing stops where git would
// refuse the text.
std::vector<std::filesystem::path> config_include_paths(std::string_view text, const std::filesystem::path& config_file,
                                                        const std::filesystem::path& home);

}  // namespace tolv::git
