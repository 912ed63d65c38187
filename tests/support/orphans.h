#pragma once
// Children of a command host killed in the middle of a command (a `git commit`, say) go on
// running in the repository. The host is started with a mark in its environment, which its
// children inherit, so a test can wait until they have all ended before it looks.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tolv::testing {

// The environment entry that marks the host and its children for `repo`.
std::pair<std::string, std::optional<std::string>> orphan_mark(const std::filesystem::path& repo);

// Waits (up to a minute) until no marked process and none working inside `repo` is left.
void wait_for_orphans(const std::filesystem::path& repo);

}  // namespace tolv::testing
