#pragma once
// The status line text of error replies: "500 Internal Server Error", "599 <unknown status code>".
#include <string>

namespace tolv::hosting {

std::string status_with_reason(long status);

}  // namespace tolv::hosting
