#pragma once
// The maker-account configuration: issuer origin and client id, from settings or built-in defaults,
// and the fixed constants of the account service.
#include <string>

#include "util/result.h"

namespace tolv::customer_auth {

inline constexpr const char* kDefaultIssuer = "https://signin.tolv.studio/";
inline constexpr const char* kDefaultClientId = "T0lvDesktopStudioClient2026Linux";
// The maker's managed AI gateway (an HTTPS origin without path, port or final "/").
inline constexpr const char* kManagedGatewayOrigin = "https://ai.tolv.studio";
inline constexpr const char* kSupportAddress = "support@tolv.studio";

// Issuer-relative endpoint paths (the issuer ends in "/").
inline constexpr const char* kDeviceCodePath = "oauth/device/code";
inline constexpr const char* kTokenPath = "oauth/token";
inline constexpr const char* kRevocationPath = "oauth/revoke";
inline constexpr const char* kSignInScope = "openid ai:chat offline_access";

struct AccountConfig {
  std::string issuer;
  std::string client_id;
};

// Rebuilt on every call; fails when the issuer is not an HTTPS origin ending in "/".
Result<AccountConfig> account_config();
Result<AccountConfig> account_config_from(const std::string& issuer, const std::string& client_id);

}  // namespace tolv::customer_auth
