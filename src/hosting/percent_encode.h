#pragma once
// Percent-encoding of a text put into a URL path or query: every byte but the ASCII letters,
// digits and "-", ".", "_", "~" becomes "%" and two upper-case hexadecimal digits.
#include <string>
#include <string_view>

namespace tolv::hosting {

std::string percent_encode_component(std::string_view text);

}  // namespace tolv::hosting
