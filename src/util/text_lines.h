#pragma once
// Text cut into lines.
#include <string_view>
#include <vector>

namespace tolv {

// Lines cut at LF; a CR right before the LF belongs to the terminator, a lone CR stays in the
// line, and a final LF starts no empty last line.
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace tolv
