/*
 * Reduces a JSON object or a positional array to one map of members by name, so the typed getters
 * need not know which form arrived. A caller first builds the map with RecordMembers::read, which
 * checks only the outer form, then asks for members. The getters differ mainly in whether a null
 * counts as absent or as a wrong type.
 */
#include "mcp/client/record_reader.h"

#include "json/value_decode.h"

namespace tolv::mcp {

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<RecordMembers> RecordMembers::read(const Json& value, const RecordShape& shape) {
  RecordMembers record;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) record.members_[key] = member;
    return record;
  }
  if (!value.is_array()) return fail(invalid_type(value, "struct " + shape.name));
  const std::size_t expected = shape.fields.size();
  // Extra elements are refused even when short arrays are allowed: they have no field name, and
  // the loop below would index past the end of `shape.fields`.
  if (value.size() > expected) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  }
  if (value.size() < expected && !shape.short_array_allowed) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + shape.name + " with " +
                std::to_string(expected) + (expected == 1 ? " element" : " elements"));
  }
  // With four fields and two elements, in a shape that allows short arrays, the first two names
  // are set and `has` is false for the rest.
  for (std::size_t i = 0; i < value.size(); ++i) record.members_[shape.fields[i]] = value[i];
  return record;
}

// The pointer leads into `members_`, so it must not outlive this record.
const Json* RecordMembers::get(const std::string& key) const {
  auto found = members_.find(key);
  if (found == members_.end() || found->is_null()) return nullptr;
  return &*found;
}

bool RecordMembers::has(const std::string& key) const { return members_.contains(key); }

Result<std::optional<std::string>> RecordMembers::text(const std::string& key) const {
  const Json* member = get(key);
  if (!member) return std::optional<std::string>();
  if (!member->is_string()) return fail(invalid_type(*member, "a string"));
  return std::optional<std::string>(member->get<std::string>());
}

// Uses `has` rather than `get`, which would turn a null into a missing field instead of a type
// error.
Result<std::string> RecordMembers::required_text(const std::string& key) const {
  if (!has(key)) return fail(missing_field(key));
  const Json& member = members_.at(key);
  if (!member.is_string()) return fail(invalid_type(member, "a string"));
  return member.get<std::string>();
}

Result<std::optional<bool>> RecordMembers::optional_flag(const std::string& key) const {
  const Json* member = get(key);
  if (!member) return std::optional<bool>();
  if (!member->is_boolean()) return fail(invalid_type(*member, "a boolean"));
  return std::optional<bool>(member->get<bool>());
}

Result<bool> RecordMembers::flag_or_false(const std::string& key) const {
  if (!has(key)) return false;
  const Json& member = members_.at(key);
  if (!member.is_boolean()) return fail(invalid_type(member, "a boolean"));
  return member.get<bool>();
}

// Null members pass this check, and their types are left to the getters.
Status<> RecordMembers::require(const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    if (!has(key)) return fail(missing_field(key));
  }
  return ok_unit;
}

}  // namespace tolv::mcp
