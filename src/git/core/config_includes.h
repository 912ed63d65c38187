#pragma once
// The files a Git config file includes (`include.path` and `includeIf.<condition>.path`), read
// from its text as git parses it. Every condition counts as met, so a file is found whether or
// not git would read it for this repository.
#include <filesystem>
#include <string_view>
#include <vector>

namespace tolv::git {

// The included files in the order written, each resolved as git resolves it: "~/" from `home`,
// a relative path from the folder of `config_file`. A path under "%(prefix)/", or "~/" without
// a home, is left out. Parsing stops where git would refuse the text.
std::vector<std::filesystem::path> config_include_paths(std::string_view text, const std::filesystem::path& config_file,
                                                        const std::filesystem::path& home);

}  // namespace tolv::git
