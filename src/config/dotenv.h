#pragma once
// Reader of settings files made of NAME=VALUE lines.
// Accepted: blank lines, "#" comments, an optional "export " prefix, values bare,
// in single quotes (literal) or in double quotes (with \n, \t, \", \\ escapes).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tolv::config {

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// The defining lines in file order, or the first line that cannot be read.
Result<SettingPairs> parse_dotenv(std::string_view text);

}  // namespace tolv::config
