/*
 * Parses JSON text in two steps: a flat scan refuses deep nesting before the recursive value is
 * built, then the library parses and its exceptions become failed results. The unique-key variant
 * adds a parser callback that watches the keys of each open object.
 */
#include "json/parse.h"

#include <set>
#include <vector>

namespace tolv {
namespace {

// Counts open brackets without recursion, skipping those inside strings; an escaped quote does not
// end a string. Depth 128 passes and 129 is refused. Unbalanced closers are left for the parser to
// report.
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

Result<Json> parse_json_unique_keys(std::string_view text) {
  if (nested_too_deep(text)) return fail("recursion limit exceeded");
  // One key set per object still open, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // is refused.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Json::parse_event_t::key && !open_objects.empty() &&
        !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
      duplicate = parsed.get<std::string>();
    }
    // Returning true keeps every element and lets parsing go on, so a syntax error later in the
    // text is reported in preference to a duplicate key.
    return true;
  };
  try {
    Json value = Json::parse(text, check);
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& error) {
    std::string message = error.what();
    auto bracket = message.find("] ");
    return fail(bracket == std::string::npos ? message : message.substr(bracket + 2));
  }
}

}  // namespace tolv
