#pragma once
// One Brotli stream (RFC 7932) to its bytes.
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace tolv
