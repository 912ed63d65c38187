/*
 * Accepts a bare loopback origin and points the token and user endpoints at paths below it,
 * leaving the other endpoint fields alone.
 */
#include "hosting_auth/loopback_provider.h"

#include "net/url.h"

namespace tolv {

std::optional<AuthManagerOptions> loopback_provider_options(const std::string& origin) {
  auto parsed = net::parse_url(origin);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !net::is_loopback_host(parsed->host) ||
      parsed->user || parsed->password || parsed->query || parsed->fragment) {
    return std::nullopt;
  }
  const std::string base = net::without_trailing_slashes(origin);
  AuthManagerOptions options;
  for (auto& [provider, endpoints] : options.endpoints) {
    endpoints.token_url = base + "/token";
    endpoints.user_url = base + "/user";
  }
  options.callback_port = 0;
  return options;
}

}  // namespace tolv
