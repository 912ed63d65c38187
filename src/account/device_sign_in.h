#pragma once
// Device sign-in to the maker account (OAuth 2.0 Device Authorization Grant): start, poll, cancel.
#include <cstdint>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tolv::customer_auth {

struct DeviceSignInPrompt {
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval = 5;  // seconds, at least 5
  std::uint64_t expires_in = 0;
};
Json to_json_value(const DeviceSignInPrompt& prompt);

// Asks the issuer for a device code; a sign-in in progress is discarded first.
Result<DeviceSignInPrompt> start_customer_sign_in();
// true once the session has been stored; false while the issuer has not granted it yet, or when
// it is too early to ask again.
Result<bool> poll_customer_sign_in();
// Voids any sign-in in progress, also one still waiting for the issuer.
void cancel_customer_sign_in();

}  // namespace tolv::customer_auth
