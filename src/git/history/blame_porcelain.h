#pragma once
// The output of `git blame --porcelain` read back.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tolv::git {

// The commit id named for each of the file's `line_count` final lines (index 0 is line 1); empty
// for a line the output does not name. The views point into `porcelain`.
std::vector<std::string_view> blamed_commits(std::string_view porcelain, std::size_t line_count);

}  // namespace tolv::git
