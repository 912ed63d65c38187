/*
 * Turns the issuer's token JSON into a session record and its error JSON into a sentence for the
 * user. Both paths look keys up through one helper that gives null for an absent key or a body
 * that is not an object, so a malformed reply ends as an ordinary failure. Nothing is stored here;
 * the caller receives the record.
 */
#include "account/token_response.h"

#include <limits>

#include "account/account_config.h"
#include "util/unicode_text.h"

namespace tolv::customer_auth {
namespace {

constexpr std::size_t kMaxTokenBytes = 16384;
// Seconds. A reply promising more is refused, not clamped.
constexpr std::int64_t kMaxLifetime = 86400;

// The length counts bytes, and whitespace anywhere refuses the token instead of being trimmed,
// since it is later sent as one word after "Bearer".
bool acceptable_token(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kMaxTokenBytes && !contains_unicode_whitespace(text);
}

// The pointer refers into `body`, so it must not outlive it. A key holding null gives a pointer to
// a null value, which is why callers still check the type.
const Json* member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

}  // namespace

Result<StoredToken> validate_account_token_response(const Json& body, const std::string& issuer,
                                                    const std::string& client_id,
                                                    const std::optional<std::string>& fallback_refresh_token) {
  const Json* access = member(body, "access_token");
  if (!access || !acceptable_token(*access)) return fail("Invalid access token");
  const Json* type = member(body, "token_type");
  if (!type || !type->is_string() || ascii_lowercase(type->get<std::string>()) != "bearer") {
    return fail("Unsupported token type");
  }
  const Json* lifetime = member(body, "expires_in");
  // Integers only: a fraction or exponent makes a float, a negative number a signed value.
  if (!lifetime || !lifetime->is_number_unsigned() || lifetime->get<std::uint64_t>() < 1 ||
      lifetime->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxLifetime)) {
    return fail("Invalid token lifetime");
  }
  std::optional<std::string> refresh = fallback_refresh_token;
  // The fallback serves only when the key is absent: a refresh token that is present but null,
  // empty or malformed fails the whole reply.
  if (const Json* given = member(body, "refresh_token")) {
    if (!acceptable_token(*given)) return fail("Invalid refresh token");
    refresh = given->get<std::string>();
  }
  // The relative lifetime becomes an absolute time by the local clock: 3600 received at 1700000000
  // is stored as 1700003600. The range check above keeps the cast exact.
  return StoredToken{access->get<std::string>(), unix_now() + static_cast<std::int64_t>(lifetime->get<std::uint64_t>()),
                     refresh, issuer, client_id};
}

std::optional<std::string> oauth_error_code(const Json& body) {
  const Json* code = member(body, "error");
  if (!code || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::string map_account_oauth_error(const Json& body) {
  const std::string support = kSupportAddress;
  auto code = oauth_error_code(body);
  // An empty optional equals no string, so a reply without an error code falls through to the
  // general message at the end.
  if (code == "invalid_scope" || code == "access_denied" || code == "invalid_audience") {
    return "TOLV account access is not configured or was declined. Contact " + support + ".";
  }
  if (code == "expired_token") return "Sign-in expired; try again";
  if (code == "invalid_client" || code == "unauthorized_client") {
    return "TOLV account sign-in is not enabled for this app. Contact " + support +
           " (account application / Device Code grant).";
  }
  if (code == "invalid_request") {
    const Json* description = member(body, "error_description");
    if (description && description->is_string() &&
        description->get<std::string>().starts_with("Service not found:")) {
      return "TOLV managed AI is not provisioned: the account provider's API identifier is missing. Contact " +
             support + ".";
    }
  }
  return "TOLV account service could not complete sign-in. Try again or contact " + support + ".";
}

}  // namespace tolv::customer_auth
