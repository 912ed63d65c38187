#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

#include "util/result.h"

namespace tolv {

// Writes all of `bytes`, going on after short and interrupted writes; fails with the errno.
Status<int> write_all(int fd, std::string_view bytes);

}  // namespace tolv
