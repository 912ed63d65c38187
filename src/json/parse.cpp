#include "json/parse.h"

namespace tolv {
namespace {

bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (nested_too_deep(text)) return fail("recursion limit exceeded");
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    std::string message = error.what();
    auto bracket = message.find("] ");  // drop the library's "[json.exception...]" tag
    return fail(bracket == std::string::npos ? message : message.substr(bracket + 2));
  }
}

}  // namespace tolv
