/*
 * Chooses the issuer and client id from settings or built-in defaults and accepts the issuer only
 * as a bare HTTPS origin. Both values are looked up again on each call.
 */
#include "account/account_config.h"

#include "config/settings.h"
#include "net/url.h"

namespace tolv::customer_auth {

Result<AccountConfig> account_config_from(const std::string& issuer, const std::string& client_id) {
  auto url = net::parse_url(issuer);
  if (!url) return fail("Invalid account issuer");
  const auto& parsed = url.value();
  // The raw text must end in "/" as well, because callers append endpoint paths such as
  // "oauth/token" directly to it.
  bool acceptable = parsed.scheme == "https" && !parsed.host.empty() && !parsed.user && !parsed.password &&
                    !parsed.port && parsed.path == "/" && !parsed.query && !parsed.fragment &&
                    issuer.ends_with("/");
  if (!acceptable) return fail("Account issuer must be an HTTPS origin ending in /");
  return AccountConfig{issuer, client_id};
}

Result<AccountConfig> account_config() {
  auto issuer = config::get_setting("TOLV_ACCOUNT_ISSUER");
  auto client_id = config::get_setting("TOLV_ACCOUNT_CLIENT_ID");
  // A setting that is present but empty counts as unset.
  return account_config_from(issuer && !issuer->empty() ? *issuer : kDefaultIssuer,
                             client_id && !client_id->empty() ? *client_id : kDefaultClientId);
}

}  // namespace tolv::customer_auth
