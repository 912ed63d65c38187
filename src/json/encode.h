#pragma once
// Compact JSON text with the system's conventions: shortest round-trip floats,
// non-finite numbers as null, and texts that must be valid UTF-8.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "json/json.h"
#include "util/utf8_check.h"
#include "util/result.h"

namespace tolv {

// Raised while building a record whose path is not valid Unicode; the command answers its text.
class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidPathText = "path contains invalid UTF-8 characters";

// Compact JSON text of a value; fails only for text that is not valid UTF-8.
Result<std::string> encode_json(const Json& value);

// Shortest decimal text that reads back to the same double ("1.0", "0.5", "1e16").
std::string format_f64(double value);
// A 32-bit float as the double whose shortest text is the float's own shortest text, so
// 33.333332f is written "33.333332" rather than "33.33333206176758".
double json_f32(float value);

// A path as a JSON string of its bytes: `encode_json` refuses one that is not valid UTF-8, the
// page's encoder (`page_json.h`) carries it whole.
Json path_to_json(const std::filesystem::path& path);


// RFC 3339 in UTC with "Z"; a fraction of 3, 6 or 9 digits only when it is not zero.
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanos = 0);
std::string format_rfc3339(std::chrono::system_clock::time_point when);

}  // namespace tolv
