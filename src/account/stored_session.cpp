/*
 * Converts the session record to and from JSON and keeps it under one entry of the platform
 * credential store. Loading parses strictly and refuses a malformed record as a whole, so callers
 * get a complete token or a message. The functions take no lock; callers that read and then
 * rewrite the record hold the session lock around both steps.
 */
#include "account/stored_session.h"

#include <chrono>
#include <limits>
#include <set>
#include <vector>

#include "platform/credential_store.h"
#include "json/to_json.h"

namespace tolv::customer_auth {
namespace {


// Reads an optional text member: missing and null give no value; another type refuses the record.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Parses strictly, refusing an object that names a key twice.
std::optional<Json> parse_without_duplicate_keys(const std::string& text) {
  // One key set for each object still open, innermost last. {"a":{"b":1},"b":2} passes because the
  // two "b" keys fall in different sets, while {"b":1,"b":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Json::parse_event_t::key && !open_objects.empty() &&
        !open_objects.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    // Returning false would make the parser discard the value, so a duplicate is only noted here
    // and judged after parsing.
    return true;
  };
  try {
    Json value = Json::parse(text, watch);
    if (duplicate) return std::nullopt;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string stored_token_text(const StoredToken& token) {
  Json record = {{"access_token", token.access_token},
                 {"expires_at", token.expires_at},
                 {"refresh_token", to_json(token.refresh_token)},
                 {"issuer", to_json(token.issuer)},
                 {"client_id", to_json(token.client_id)}};
  return record.dump();
}

Result<StoredToken> parse_stored_token(const std::string& text) {
  // Every defect gives the same message, since signing in again replaces the record whatever was
  // wrong with it.
  auto refused = fail("Sign in to TOLV again");
  auto parsed = parse_without_duplicate_keys(text);
  if (!parsed || !parsed->is_object()) return refused;
  const Json& object = *parsed;
  StoredToken token;
  auto access = object.find("access_token");
  if (access == object.end() || !access->is_string()) return refused;
  token.access_token = access->get<std::string>();
  auto expires = object.find("expires_at");
  // A fractional form such as 1.0 is refused too, because it parses as a floating-point number.
  if (expires == object.end() || !expires->is_number_integer()) return refused;
  // The parser holds non-negative integers as unsigned, so 9223372036854775808 gets this far and
  // must be refused before the cast to a signed value. Negative numbers take the other branch and
  // need no range test.
  if (expires->is_number_unsigned()) {
    auto value = expires->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return refused;
    token.expires_at = static_cast<std::int64_t>(value);
  } else {
    token.expires_at = expires->get<std::int64_t>();
  }
  if (!read_optional_text(object, "refresh_token", token.refresh_token) ||
      !read_optional_text(object, "issuer", token.issuer) ||
      !read_optional_text(object, "client_id", token.client_id)) {
    return refused;
  }
  return token;
}

Result<StoredToken> load_account_session() {
  auto text = platform::credential_read(kSessionEntry);
  if (!text) {
    // Opening an entry never fails on its own here; every read failure means no usable session.
    return fail("Sign in to your TOLV account to use managed AI");
  }
  return parse_stored_token(text.value());
}

Status<> save_account_session(const StoredToken& token) {
  if (!platform::credential_write(kSessionEntry, stored_token_text(token))) {
    return fail("Could not save TOLV session in the OS keyring");
  }
  return ok_unit;
}

Status<> delete_account_session() {
  auto deleted = platform::credential_delete(kSessionEntry);
  // An entry that is already absent counts as deleted, so signing out twice succeeds.
  if (!deleted && deleted.error().kind != platform::CredentialErrorKind::NotFound) {
    return fail("Could not remove TOLV session from the OS keyring");
  }
  return ok_unit;
}

// Uses the wall clock because expires_at is stored and must keep its meaning after a restart,
// which a steady clock would not give.
std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolv::customer_auth
