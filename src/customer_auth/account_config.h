#pragma once
// The maker-account configuration: issuer origin and client id, from settings or built-in defaults.
#include <string>

#include "util/result.h"

namespace tolv::customer_auth {

inline constexpr const char* kDefaultIssuer = "https://signin.tolv.studio/";
inline constexpr const char* kDefaultClientId = "T0lvDesktopStudioClient2026Linux";

struct AccountConfig {
  std::string issuer;
  std::string client_id;
};

// Rebuilt on every call; fails when the issuer is not an HTTPS origin ending in "/".
Result<AccountConfig> account_config();
Result<AccountConfig> account_config_from(const std::string& issuer, const std::string& client_id);

}  // namespace tolv::customer_auth
