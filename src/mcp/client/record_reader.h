#pragma once
// The reading rules shared by every MCP record: members by exact name, other members skipped,
// the first missing required member reported in table order, a positional array form, and
// messages in the reader's words ("missing field `uri`", "invalid type: null, expected a string").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace tolv::mcp {

struct RecordShape {
  std::string name;                 // "Tool", for "struct Tool"
  std::vector<std::string> fields;  // declaration order
  bool short_array_allowed = false;  // missing trailing positions are absent
};

// The members of a record given as an object or in its positional form.
class RecordMembers {
 public:
  static Result<RecordMembers> read(const Json& value, const RecordShape& shape);

  // Present and not null.
  const Json* get(const std::string& key) const;
  bool has(const std::string& key) const;

  Result<std::optional<std::string>> text(const std::string& key) const;  // null is absent
  Result<std::string> required_text(const std::string& key) const;       // null is refused
  Result<std::optional<bool>> optional_flag(const std::string& key) const;  // null is absent
  Result<bool> flag_or_false(const std::string& key) const;                 // null is refused
  // The first of `keys` that is missing.
  Status<> require(const std::vector<std::string>& keys) const;

 private:
  Json members_ = Json::object();
};

std::string invalid_type(const Json& found, std::string_view expected);
std::string missing_field(std::string_view key);

}  // namespace tolv::mcp
