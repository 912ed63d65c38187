/*
 * Builds the wording of type errors from the kind of JSON value found; scalars are quoted with
 * their content, while arrays and objects are only named, which keeps messages short.
 */
#include "json/value_decode.h"

namespace tolv {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() adds the quotes and escapes, so the text x reads: string "x".
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void throw_invalid_type(const Json& value, const std::string& expected) {
  throw DecodeError("invalid type: " + describe_json_value(value) + ", expected " + expected);
}

}  // namespace tolv
