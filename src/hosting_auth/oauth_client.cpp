/*
 * Builds the requests of an authorisation-code sign-in with PKCE and reads the token replies.
 * build_provider_config checks the addresses and yields an OAuthClient; its authorize_url starts
 * the sign-in in the browser, and exchange_code later trades the returned code for tokens. Both
 * grants go through request_token, which adds the client's identification, sends the form and
 * passes the response to read_token_reply. The client holds just its configuration, so the caller
 * must keep the state and the verifier between the two steps.
 */
#include "hosting_auth/oauth_client.h"

#include <chrono>
#include <limits>

#include "hosting_auth/pkce.h"
#include "json/parse.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "net/url.h"

namespace tolv {
namespace {


// A relative address such as "/auth/callback" fails here because it has no scheme or host.
bool is_absolute_url(const std::string& text) {
  auto parsed = net::parse_url(text);
  return parsed && !parsed->scheme.empty() && !parsed->host.empty();
}

// Keeps the order of the pairs and encodes both sides: {"scope", "repo read:user"} becomes
// "scope=repo+read%3Auser".
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    if (!body.empty()) body += '&';
    body += form_urlencode(name) + "=" + form_urlencode(value);
  }
  return body;
}

// access_token is required and must be a string. The other two members may be absent or null, but
// a wrong type in either fails the whole reply instead of being dropped.
Result<TokenReply> read_token_reply(const net::HttpResponse& response) {
  if (!response.success()) return fail("token endpoint answered " + net::status_text(response.status));
  auto parsed = parse_json(response.body);
  if (!parsed || !parsed->is_object()) return fail("token endpoint answered no JSON object");
  const Json& body = parsed.value();
  auto access = body.find("access_token");
  if (access == body.end() || !access->is_string()) return fail("token response without access_token");
  TokenReply reply{access->get<std::string>(), std::nullopt, std::nullopt};
  if (auto refresh = body.find("refresh_token"); refresh != body.end() && !refresh->is_null()) {
    if (!refresh->is_string()) return fail("token response with an invalid refresh_token");
    reply.refresh_token = refresh->get<std::string>();
  }
  if (auto expires = body.find("expires_in"); expires != body.end() && !expires->is_null()) {
    // 3600 passes; -1, 1.5 and the string "3600" are refused.
    if (!expires->is_number_unsigned()) return fail("token response with an invalid expires_in");
    reply.expires_in = expires->get<std::uint64_t>();
  }
  return reply;
}

}  // namespace

// Each entry lists the authorisation, token and user address in that order, matching the fields of
// ProviderEndpoints.
std::map<GitProvider, ProviderEndpoints> default_provider_endpoints() {
  return {
      {GitProvider::GitHub,
       {"https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
        "https://api.github.com/user"}},
      {GitProvider::GitLab,
       {"https://gitlab.com/oauth/authorize", "https://gitlab.com/oauth/token", "https://gitlab.com/api/v4/user"}},
      {GitProvider::Bitbucket,
       {"https://bitbucket.org/site/oauth2/authorize", "https://bitbucket.org/site/oauth2/access_token",
        "https://api.bitbucket.org/2.0/user"}},
  };
}

std::vector<std::string> provider_scopes(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub: return {"repo", "read:user", "user:email"};
    case GitProvider::GitLab: return {"api", "read_user", "read_repository"};
    case GitProvider::Bitbucket: return {"repository", "account"};
  }
  // Reached for a value outside the enumeration; the scope parameter is then sent empty.
  return {};
}

OAuthClient::OAuthClient(OAuthProviderConfig config, std::string authorize_url, std::string token_url)
    : config_(std::move(config)), authorize_url_(std::move(authorize_url)), token_url_(std::move(token_url)) {}

// `code_challenge` must be derived from the same verifier that is later given to exchange_code, or
// the service will refuse the code.
std::string OAuthClient::authorize_url(const std::string& state, const std::string& code_challenge,
                                       const std::vector<std::string>& scopes) const {
  std::string scope;
  // Scopes are joined with single spaces, so GitHub's list becomes "repo read:user user:email"
  // before encoding.
  for (const auto& item : scopes) scope += (scope.empty() ? "" : " ") + item;
  std::string query = form_body({{"response_type", "code"},
                                 {"client_id", config_.client_id},
                                 {"state", state},
                                 {"code_challenge", code_challenge},
                                 {"code_challenge_method", "S256"},
                                 {"redirect_uri", config_.redirect_uri},
                                 {"scope", scope}});
  std::string url = authorize_url_;
  // A fragment is not sent to the server, so parameters appended behind one would be lost.
  auto fragment = url.find('#');
  if (fragment != std::string::npos) url.erase(fragment);
  if (url.find('?') == std::string::npos) return url + "?" + query;
  return url + (url.back() == '?' ? "" : "&") + query;
}

// OAuth requires the redirect address to equal the one in the authorisation request; both are
// taken from `config_`, which keeps them the same.
Result<TokenReply> OAuthClient::exchange_code(const net::HttpClient& http, const std::string& code,
                                              const std::string& pkce_verifier) const {
  return request_token(http, {{"grant_type", "authorization_code"},
                              {"code", code},
                              {"code_verifier", pkce_verifier},
                              {"redirect_uri", config_.redirect_uri}});
}

// A service may answer without a new refresh token, in which case the reply's refresh_token is
// empty.
Result<TokenReply> OAuthClient::refresh(const net::HttpClient& http, const std::string& refresh_token) const {
  return request_token(http, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
}

// A client with a secret identifies itself in the Authorization header, one without it by a
// client_id field in the form. `form` is taken by value because that field is appended to it.
Result<TokenReply> OAuthClient::request_token(const net::HttpClient& http,
                                              std::vector<std::pair<std::string, std::string>> form) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = token_url_;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // Encoding both halves first keeps the joining colon unambiguous: an id "a:b" becomes "a%3Ab".
  if (config_.client_secret) {
    // HTTP Basic with the form-encoded id and secret (RFC 6749 section 2.3.1).
    std::string credentials = form_urlencode(config_.client_id) + ":" + form_urlencode(*config_.client_secret);
    request.headers.emplace_back("Authorization", "Basic " + base64(credentials));
  } else {
    form.emplace_back("client_id", config_.client_id);
  }
  request.body = form_body(form);
  auto response = http.send(request);
  // This is a request that brought no response; an HTTP error status is handled by
  // read_token_reply.
  if (!response) return fail(response.error());
  return read_token_reply(response.value());
}

Result<OAuthClient> build_provider_config(const OAuthProviderConfig& config, const ProviderEndpoints& endpoints) {
  if (!is_absolute_url(endpoints.authorize_url)) return fail("Invalid auth URL");
  if (!is_absolute_url(endpoints.token_url)) return fail("Invalid token URL");
  log::info(kAuthLogTarget, "=== OAUTH CONFIG ===");
  log::info(kAuthLogTarget, "Provider: {}", provider_name(config.provider));
  log::info(kAuthLogTarget, "Client ID: {}", config.client_id);
  log::info(kAuthLogTarget, "Redirect URI: {}", config.redirect_uri);
  log::info(kAuthLogTarget, "====================");
  // Checked after the logging, so a rejected redirect address can still be read in the log.
  if (!is_absolute_url(config.redirect_uri)) return fail("Invalid redirect URL");
  return OAuthClient(config, endpoints.authorize_url, endpoints.token_url);
}

Result<net::HttpClient> oauth_http_client() {
  net::HttpClientOptions options;
  // The token request carries the code or refresh token, and perhaps the client secret, so it must
  // not follow a redirect to another address.
  options.follow_redirects = false;
  options.total_timeout = std::chrono::seconds(30);
  return net::HttpClient(options);
}

}  // namespace tolv
