#pragma once
// The stored maker-account session: one record kept as compact JSON in the credential store.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tolv::customer_auth {

inline constexpr const char* kSessionEntry = "tolv_customer_access";
// A stored access token is used only while it has at least this many seconds left.
inline constexpr std::int64_t kUsableAhead = 10;

struct StoredToken {
  std::string access_token;
  std::int64_t expires_at = 0;  // Unix seconds, UTC
  std::optional<std::string> refresh_token;
  std::optional<std::string> issuer;
  std::optional<std::string> client_id;
};

// The stored text: a compact object, keys in field order, absent values as null.
std::string stored_token_text(const StoredToken& token);
// Refuses anything but an object with a string `access_token`, a 64-bit integer `expires_at`,
// optional strings (or null) for the others, and no key twice.
Result<StoredToken> parse_stored_token(const std::string& text);

// These three do not take the session lock; callers that read and write hold it.
Result<StoredToken> load_account_session();
Status<> save_account_session(const StoredToken& token);
Status<> delete_account_session();

// The current UTC time in whole Unix seconds.
std::int64_t unix_now();

}  // namespace tolv::customer_auth
