#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>
#include <optional>
#include <string>

namespace tolv::updates {

// `count` random bytes, or nothing when the source gives none.
std::optional<std::string> secure_random_bytes(std::size_t count);

}  // namespace tolv::updates
