#pragma once
// The signed answer wrapper shared by the public catalog and the distributor, and the strict
// reading of signed records: members in any order, unknown members skipped, a missing, repeated
// or mistyped member refused, or the record written as an array of its values in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/value_decode.h"
#include "util/result.h"

namespace tolv::updates {

struct Envelope {
  std::string payload;    // the signed JSON text, as unescaped
  std::string signature;  // hexadecimal Ed25519 signature over `payload`
};

// The envelope in `text`, or the JSON reader's message.
Result<Envelope> read_envelope(std::string_view text);

// Record reading; failures throw DecodeError with the reader's message.
namespace record {

// One entry per name: the member's value, or nullptr when it is missing.
std::vector<const Json*> members(const Json& value, const std::vector<std::string_view>& names, std::string_view record);
std::string text(const Json* member, std::string_view name);
std::uint64_t unsigned64(const Json* member, std::string_view name);
bool boolean(const Json* member, std::string_view name);
// Missing and null both give nothing.
std::optional<std::string> optional_text(const Json* member);

}  // namespace record

// JSON text with duplicate keys refused.
Result<Json> parse_signed_json(std::string_view text);

// Parses `text` and reads it with `read`; any failure gives the reader's message.
template <class Reader>
auto read_signed_record(std::string_view text, Reader read) -> Result<decltype(read(std::declval<const Json&>()))> {
  auto parsed = parse_signed_json(text);
  if (!parsed) return fail(parsed.error());
  try {
    return read(*parsed);
  } catch (const DecodeError& error) {
    return fail(std::string(error.what()));
  }
}

}  // namespace tolv::updates
