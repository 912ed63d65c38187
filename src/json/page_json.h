#pragma once
// The JSON the page and the back end exchange. A text the back end holds as bytes that are not
// UTF-8 (a folder whose name is Latin-1) crosses to the page and back whole: each byte outside a
// valid UTF-8 sequence is written as the lone surrogate U+DC80..U+DCFF of its value, as a
// JavaScript string holds it and the page shows it (U+FFFD), and such a surrogate is read back as
// that byte (Python's "surrogateescape"). Text that is valid UTF-8 is plain JSON either way.
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace tolv {

// A request from the page; refused as `parse_json` refuses, and for any other lone surrogate.
Result<Json> parse_page_json(std::string_view text);

// The text of a value for the page; never refused for its texts.
Result<std::string> encode_page_json(const Json& value);

}  // namespace tolv
