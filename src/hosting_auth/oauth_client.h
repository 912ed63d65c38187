#pragma once
// One service's OAuth client registration and the OAuth 2.0 client built from it: the
// authorisation URL with PKCE, the authorisation-code grant and the refresh grant.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_provider.h"
#include "net/http_client.h"
#include "util/result.h"

namespace tolv {

inline constexpr const char* kStartupRedirectUri = "http://localhost:9845/auth/callback";
inline constexpr const char* kOnDemandRedirectUri = "http://127.0.0.1:9845/auth/callback";

struct OAuthProviderConfig {
  GitProvider provider;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string redirect_uri;
};

// Where a service's sign-in and user information are reached.
struct ProviderEndpoints {
  std::string authorize_url;
  std::string token_url;
  std::string user_url;
};

// The public sites of GitHub, GitLab and Bitbucket.
std::map<GitProvider, ProviderEndpoints> default_provider_endpoints();

// The scopes asked for at sign-in, in order.
std::vector<std::string> provider_scopes(GitProvider provider);

// The standard token response (RFC 6749 section 5.1), as kept by the sign-in.
struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

class OAuthClient {
 public:
  OAuthClient(OAuthProviderConfig config, std::string authorize_url, std::string token_url);

  const std::string& redirect_uri() const { return config_.redirect_uri; }

  // The authorisation endpoint with the code-grant parameters appended, form-encoded.
  std::string authorize_url(const std::string& state, const std::string& code_challenge,
                            const std::vector<std::string>& scopes) const;
  // Authorisation-code grant with the PKCE verifier.
  Result<TokenReply> exchange_code(const net::HttpClient& http, const std::string& code,
                                   const std::string& pkce_verifier) const;
  // Refresh grant, without scope.
  Result<TokenReply> refresh(const net::HttpClient& http, const std::string& refresh_token) const;

 private:
  Result<TokenReply> request_token(const net::HttpClient& http,
                                   std::vector<std::pair<std::string, std::string>> form) const;

  OAuthProviderConfig config_;
  std::string authorize_url_;
  std::string token_url_;
};

// Checks the endpoints and the redirect URL and logs the configuration (never the secret).
Result<OAuthClient> build_provider_config(const OAuthProviderConfig& config, const ProviderEndpoints& endpoints);

// The client for token requests: no redirects followed, 30 seconds for the whole request.
Result<net::HttpClient> oauth_http_client();

}  // namespace tolv
