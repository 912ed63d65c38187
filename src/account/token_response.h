#pragma once
// Reading the issuer's replies: token replies into a session record, error replies into messages.
#include <optional>
#include <string>

#include "account/stored_session.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv::customer_auth {

// Checks a successful token reply and builds the session, recording `issuer` and `client_id`;
// `fallback_refresh_token` is kept when the reply carries no refresh token.
Result<StoredToken> validate_account_token_response(const Json& body, const std::string& issuer,
                                                    const std::string& client_id,
                                                    const std::optional<std::string>& fallback_refresh_token);

// The user message for an unsuccessful reply of the issuer during sign-in.
std::string map_account_oauth_error(const Json& body);

// The string under "error" when `body` is an object holding one.
std::optional<std::string> oauth_error_code(const Json& body);

}  // namespace tolv::customer_auth
