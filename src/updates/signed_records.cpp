/*
 * Turns parsed JSON into typed record fields. `members` locates the fields and the typed readers
 * then check and copy each one, throwing when it is absent or of the wrong type. read_envelope
 * uses them for the outer record and leaves the payload as text, because the signature is checked
 * over that text.
 */
#include "updates/signed_records.h"

#include "json/parse.h"

namespace tolv::updates {
namespace record {
namespace {

[[noreturn]] void missing(std::string_view name) { throw DecodeError("missing field `" + std::string(name) + "`"); }

}  // namespace

// Accepts an object by name or an array by position, so the order of `names` matters. The pointers
// refer into `value` and must not outlive it.
std::vector<const Json*> members(const Json& value, const std::vector<std::string_view>& names, std::string_view record) {
  std::vector<const Json*> found(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != names.size()) {
      throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) +
                        " with " + std::to_string(names.size()) + " elements");
    }
    for (std::size_t i = 0; i < names.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) throw_invalid_type(value, "struct " + std::string(record));
  // An absent member stays null for its reader to judge, and members with other names are ignored.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto member = value.find(std::string(names[i]));
    if (member != value.end()) found[i] = &*member;
  }
  return found;
}

std::string text(const Json* member, std::string_view name) {
  if (!member) missing(name);
  if (!member->is_string()) throw_invalid_type(*member, "a string");
  return member->get<std::string>();
}

std::uint64_t unsigned64(const Json* member, std::string_view name) {
  if (!member) missing(name);
  // Negative and fractional numbers are refused, not converted.
  if (!member->is_number_unsigned()) throw_invalid_type(*member, "u64");
  return member->get<std::uint64_t>();
}

bool boolean(const Json* member, std::string_view name) {
  if (!member) missing(name);
  if (!member->is_boolean()) throw_invalid_type(*member, "a boolean");
  return member->get<bool>();
}

std::optional<std::string> optional_text(const Json* member) {
  // Absent and JSON null mean the same here, whereas `text` refuses both.
  if (!member || member->is_null()) return std::nullopt;
  if (!member->is_string()) throw_invalid_type(*member, "a string");
  return member->get<std::string>();
}

}  // namespace record

Result<Json> parse_signed_json(std::string_view text) { return parse_json_unique_keys(text); }

Result<Envelope> read_envelope(std::string_view text) {
  return read_signed_record(text, [](const Json& value) {
    auto fields = record::members(value, {"payload", "signature"}, "Envelope");
    return Envelope{record::text(fields[0], "payload"), record::text(fields[1], "signature")};
  });
}

}  // namespace tolv::updates
