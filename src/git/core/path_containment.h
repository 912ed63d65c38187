#pragma once
// Component-wise containment of canonical paths (no text prefix tricks: /a/bc is not in /a/b).
#include <filesystem>

namespace tolv::git {

// `inner` is `outer` itself or lies below it.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace tolv::git
