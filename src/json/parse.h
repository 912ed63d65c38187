#pragma once
// Reading JSON text from outside: malformed text and nesting deeper than 128 levels are errors
// (deeper values could exhaust the stack when they are later copied or written).
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace tolv {

inline constexpr int kMaxJsonDepth = 128;

// The value, or the reader's message ("parse error at line 1, column 3: ..." or
// "recursion limit exceeded").
Result<Json> parse_json(std::string_view text);

// The same, refusing an object that holds a key twice ("duplicate field `key`").
Result<Json> parse_json_unique_keys(std::string_view text);

}  // namespace tolv
