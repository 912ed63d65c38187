#pragma once
// Session status (no network), the account's plan from the managed gateway, and sign-out.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tolv::customer_auth {

enum class SessionState { SignedOut, SignedIn, Renewing, Expired };

struct SessionStatus {
  SessionState state = SessionState::SignedOut;
  std::optional<std::int64_t> expires_at;
  bool renewable = false;
};
Json to_json_value(const SessionStatus& status);

SessionStatus customer_session_status();
// The gateway's own JSON answer, passed on unchanged.
Result<Json> customer_account_status();
// Ends the session on this device, then asks the issuer to revoke the refresh token.
Status<> sign_out_customer();

}  // namespace tolv::customer_auth
