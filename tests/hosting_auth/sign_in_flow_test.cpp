// Suites: SignInFlow, SignInDiagnostics
// The browser sign-in, the pasted code, refresh, sign-out and diagnostics against a loopback
// provider, with tokens in the session's credential store.
#include <httplib.h>

#include "hosting_auth/pkce.h"
#include "json/encode.h"
#include "platform/credential_store.h"
#include "sign_in_fixture.h"

namespace tolv {
namespace {

using testing::port_closes;
using testing::query_of;

// Joins the captured lines, so one search covers the whole log, including the checks that a secret
// is absent.
std::string all_log() {
  std::string text;
  for (const auto& line : testing::captured_log_lines()) text += line + "\n";
  return text;
}

// The expiry is counted from now, and a negative `seconds_left` gives a token that has already
// expired. The user record lets a test see whether a refresh carries it over.
AuthToken expiring_token(std::int64_t seconds_left, std::optional<std::string> refresh) {
  UtcTime at = UtcTime::now();
  at.seconds += seconds_left;
  return AuthToken{GitProvider::GitHub, "old-access", std::move(refresh), at,
                   UserInfo{"42", "octo", std::nullopt, std::nullopt, std::nullopt}};
}

// Replies are checked before they are read, so a fault that lets a request through or ends the
// server fails a check here instead of crashing the test program.
int status_of(const httplib::Result& reply) { return reply ? reply->status : -1; }

// Works for an optional token and for a Result alike, since it needs only the truth test and the
// arrow.
template <typename Token>
std::string access_of(const Token& token) {
  return token ? token->access_token : "(no token)";
}

std::string username_of(const std::optional<AuthToken>& token) {
  return token && token->user_info ? token->user_info->username : "(no user)";
}

// A success becomes a text too, so comparing with an expected error fails readably instead of
// reading an error that is not there.
template <typename Value>
std::string error_of(const Result<Value>& result) {
  return result ? "(succeeded)" : result.error();
}

// Every read failure gives the same text, so use it where a value is expected; the sign-out test
// looks at the error kind itself.
std::string stored_entry(const platform::CredentialService& service, const std::string& entry) {
  auto read = platform::credential_read(service, entry);
  return read ? read.value() : "(not stored)";
}

using SignInFlow = testing::SignInTest;

// Follows one login from the authorize URL through the callback, the code exchange and the user
// request to the stored token. The order matters: begin_oauth_login creates the state and starts
// the callback server, so the URL and port can be read only after it.
TEST_F(SignInFlow, BrowserSignInChecksStateExchangesWithPkceAndStoresTheToken) {
  configure(GitProvider::GitHub, "client-1", "s3cret");
  auto url = manager->begin_oauth_login(GitProvider::GitHub);
  ASSERT_TRUE(url) << url.error();
  // rfind with position 0 looks only at the start of the text, so this is a prefix test that also
  // fixes the order of the first parameters.
  EXPECT_EQ(url->rfind(provider.endpoints().authorize_url + "?response_type=code&client_id=client-1&state=", 0), 0u)
      << *url;
  // The redirect address names port 9845 although the fixture's server listens on a free port: the
  // configured address is sent, not the one in use. That is why the test calls the port directly.
  EXPECT_NE(url->find("&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A9845%2Fauth%2Fcallback"
                      "&scope=repo+read%3Auser+user%3Aemail"),
            std::string::npos)
      << *url;
  auto query = query_of(*url);
  const std::string state = query["state"];
  EXPECT_EQ(state.size(), 22u);
  // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 per
  // character need 43 characters.
  EXPECT_EQ(query["code_challenge"].size(), 43u);
  auto port = manager->callback_server_port();
  ASSERT_TRUE(port);
  httplib::Client browser("127.0.0.1", *port);

  // The wrong state, a missing code, other methods and paths: refused, nothing exchanged.
  auto wrong = browser.Get("/auth/callback?code=c&state=" + state + "x");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_NE(wrong->body.find("<title>Authentication Failed</title>"), std::string::npos);
  EXPECT_TRUE(testing::log_contains("OAuth callback handling failed: CSRF token mismatch - possible security attack"));
  EXPECT_EQ(status_of(browser.Get("/auth/callback?state=" + state)), 400);
  EXPECT_EQ(status_of(browser.Post("/auth/callback", "", "text/plain")), 405);
  EXPECT_EQ(status_of(browser.Get("/elsewhere")), 404);
  EXPECT_TRUE(provider.token_requests().empty());

  // The right state still works after the refusals above, so a refused callback leaves the pending
  // login in place.
  auto good = browser.Get("/auth/callback?code=the-code&state=" + state);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(good->body.find("<h1>Authentication response received</h1>\r\n"), std::string::npos);

  // Requests are read without waiting, which relies on the exchange being finished before the
  // browser gets its page. The later checks of the token and the store rely on the same order.
  auto exchange = provider.token_requests();
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].form["grant_type"], "authorization_code");
  EXPECT_EQ(exchange[0].form["code"], "the-code");
  EXPECT_EQ(exchange[0].form["redirect_uri"], kOnDemandRedirectUri);
  // Hashing the verifier sent now must give the challenge sent in the authorize URL; a verifier
  // made afresh for the exchange would fail.
  EXPECT_EQ(pkce_challenge(exchange[0].form["code_verifier"]), query["code_challenge"]);
  EXPECT_EQ(exchange[0].form["code_verifier"].size(), 43u);
  // With a secret, the client id and secret travel in the Basic header and the form holds no
  // client id. The pasted-code test covers the opposite case without a secret.
  EXPECT_EQ(exchange[0].form.count("client_id"), 0u);
  EXPECT_EQ(exchange[0].headers["authorization"], "Basic " + base64("client-1:s3cret"));
  auto user_request = provider.user_requests();
  ASSERT_EQ(user_request.size(), 1u);
  EXPECT_EQ(user_request[0].headers["authorization"], "Bearer access-1");
  EXPECT_EQ(user_request[0].headers["user-agent"], "Tolv-Agent");

  auto token = manager->current_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "access-1");
  EXPECT_EQ(token->refresh_token, "refresh-1");
  ASSERT_TRUE(token->expires_at);
  // The lifetime is turned into an absolute time, so 30 seconds are allowed for the time that
  // passes between the reply and this check.
  EXPECT_NEAR(static_cast<double>(token->expires_at->seconds - UtcTime::now().seconds), 3600.0, 30.0);
  ASSERT_TRUE(token->user_info);
  EXPECT_EQ(token->user_info->id, "42");
  EXPECT_EQ(token->user_info->username, "octo");
  EXPECT_FALSE(token->user_info->email);

  // The token entry is named after the provider's id and holds the JSON form, while the second
  // entry records which service is active. Both are needed for the start-up read.
  auto stored = platform::credential_read(options.credential_service, "token_github");
  ASSERT_TRUE(stored);
  EXPECT_EQ(access_of(auth_token_from_json(stored.value())), "access-1");
  EXPECT_EQ(stored_entry(options.credential_service, "active_provider"), "github");
  EXPECT_TRUE(port_closes(*port));

  const std::string log = all_log();
  // The client secret, both tokens, the state and the verifier must stay out of the log, whatever
  // else is logged on the way.
  for (const std::string& secret : {std::string("s3cret"), std::string("access-1"), std::string("refresh-1"), state,
                                    exchange[0].form["code_verifier"]}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(log.find("User authenticated: octo (Octo Cat)"), std::string::npos);
  EXPECT_NE(log.find("Authentication complete and token stored!"), std::string::npos);

  // The next start of the program finds the sign-in again.
  AuthManager restarted(options);
  restarted.load_stored_token();
  ASSERT_TRUE(restarted.current_token());
  EXPECT_EQ(access_of(restarted.current_token()), "access-1");
  ASSERT_TRUE(restarted.current_auth());
  EXPECT_EQ(restarted.current_auth()->username, "octo");
}

// The same callback is sent twice. The first attempt passes the state check and uses up the
// pending login although the exchange fails; the second still gets an answer from the server but
// finds nothing pending.
TEST_F(SignInFlow, FailedExchangeConsumesThePendingLoginAndKeepsServing) {
  configure(GitProvider::GitHub, "client-1", std::nullopt);
  auto url = manager->begin_oauth_login(GitProvider::GitHub);
  ASSERT_TRUE(url);
  // The reply must be set before the callback arrives, because the callback itself triggers the
  // exchange.
  provider.set_token_reply(401, Json{{"error", "bad_verification_code"}});
  ASSERT_TRUE(manager->callback_server_port());
  httplib::Client browser("127.0.0.1", *manager->callback_server_port());
  const std::string path = "/auth/callback?code=c&state=" + query_of(*url)["state"];
  EXPECT_EQ(status_of(browser.Get(path)), 400);
  EXPECT_TRUE(testing::log_contains(
      "OAuth callback handling failed: Token exchange failed - check your Client ID and Client Secret"));
  EXPECT_EQ(status_of(browser.Get(path)), 400);
  EXPECT_TRUE(testing::log_contains("OAuth callback handling failed: No pending authentication found"));
  EXPECT_FALSE(manager->current_token());
}

TEST_F(SignInFlow, PastedCodeCompletesAPendingLogin) {
  EXPECT_EQ(error_of(manager->complete_pending_login("c", "s")), "No pending authentication");
  configure(GitProvider::GitLab, "lab-client", std::nullopt);
  provider.set_user_reply(Json{{"id", "5"}, {"username", "lab"}, {"avatar_url", "https://x/a.png"}});

  auto first = manager->begin_oauth_login(GitProvider::GitLab);
  ASSERT_TRUE(first);
  ASSERT_TRUE(manager->callback_server_port());
  int port = *manager->callback_server_port();
  const std::string state = query_of(*first)["state"];
  // One trailing space is enough for a mismatch. Unlike a wrong state from the browser, this one
  // ends the login: the server stops, and the right state no longer helps in the next call.
  EXPECT_EQ(error_of(manager->complete_pending_login("c", state + " ")), "CSRF token mismatch");
  EXPECT_TRUE(port_closes(port));
  EXPECT_EQ(error_of(manager->complete_pending_login("c", state)), "No pending authentication");

  // After the mismatch a fresh login is needed, with its own state taken from the second URL.
  auto second = manager->begin_oauth_login(GitProvider::GitLab);
  ASSERT_TRUE(second);
  auto token = manager->complete_pending_login("pasted", query_of(*second)["state"]);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->provider, GitProvider::GitLab);
  ASSERT_TRUE(token->user_info);
  EXPECT_EQ(token->user_info->id, "");  // GitLab ids are numbers
  EXPECT_EQ(token->user_info->username, "lab");
  EXPECT_EQ(token->user_info->name, std::nullopt);
  auto exchange = provider.token_requests();
  // Two logins were begun but one exchange was sent, so the mismatched state was refused before
  // any request.
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].form["client_id"], "lab-client");  // a public client sends its id in the form
  EXPECT_EQ(exchange[0].headers.count("authorization"), 0u);
  ASSERT_EQ(provider.user_requests().size(), 1u);
  // The GitHub user request carries a user agent, the GitLab one does not.
  EXPECT_EQ(provider.user_requests()[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(access_of(manager->current_token()), "access-1");
  EXPECT_EQ(stored_entry(options.credential_service, "active_provider"), "gitlab");
  // The user reply has no name, which the log shows as N/A.
  EXPECT_TRUE(testing::log_contains("User authenticated: lab (N/A)"));
  EXPECT_TRUE(testing::log_contains("Git provider authentication completed"));
}

TEST_F(SignInFlow, RefreshesATokenCloseToItsExpiry) {
  configure(GitProvider::GitHub, "client-1", "s3cret");
  // 299 seconds left already count as close to the expiry, so the token is renewed while it could
  // still be used.
  ASSERT_TRUE(manager->store_auth_token(expiring_token(299, "old-refresh")));
  provider.set_token_reply(200, Json{{"access_token", "renewed"}, {"token_type", "bearer"}, {"expires_in", 7200}});
  auto token = manager->get_valid_hosting_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "renewed");
  auto sent = provider.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The whole form is compared, so an extra field such as a client id would fail; the configured
  // secret keeps it out of the form.
  EXPECT_EQ(sent[0].form, (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                              {"refresh_token", "old-refresh"}}));
  // The refresh reply brings only a new access token and lifetime. The refresh token and the user
  // are taken over from the old token, and the result replaces both the current token and the
  // stored one.
  auto current = manager->current_token();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->refresh_token, "old-refresh");  // the reply had none
  EXPECT_EQ(username_of(current), "octo");
  EXPECT_EQ(access_of(manager->token_store().load_stored_token(GitProvider::GitHub)), "renewed");
  // Renewed once: the new token is far from its expiry.
  EXPECT_EQ(access_of(manager->get_valid_hosting_token()), "renewed");
  EXPECT_EQ(provider.token_requests().size(), 1u);
}

TEST_F(SignInFlow, RefusedRefreshKeepsTheOldTokenWhileItLasts) {
  configure(GitProvider::GitHub, "client-1", std::nullopt);
  // With 100 seconds left a refresh is due, but the old token still works, so a refused refresh
  // costs only a warning.
  ASSERT_TRUE(manager->store_auth_token(expiring_token(100, "old-refresh")));
  provider.set_token_reply(400, Json{{"error", "invalid_grant"}});
  // Clearing the log here makes the match below come from this refresh.
  testing::clear_captured_log();
  auto token = manager->get_valid_hosting_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "old-access");
  EXPECT_TRUE(testing::log_contains("warning tolv_studio::auth: OAuth token refresh failed: Token refresh failed"));

  // Storing another token replaces the current one. It expired 60 seconds ago and cannot be
  // refreshed, so no token is handed out; the request count stays at the 1 from the refused
  // refresh.
  ASSERT_TRUE(manager->store_auth_token(expiring_token(-60, std::nullopt)));
  EXPECT_FALSE(manager->get_valid_hosting_token());
  EXPECT_EQ(provider.token_requests().size(), 1u);  // no refresh token: no request
  EXPECT_EQ(access_of(manager->current_token()), "old-access");  // kept, only reported as unusable

  // This manager has the same endpoints and store but no client settings, so the refresh fails
  // before a request can be made, and the token with 10 seconds left is still returned.
  AuthManager unconfigured(options);
  ASSERT_TRUE(unconfigured.store_auth_token(expiring_token(10, "r")));
  testing::clear_captured_log();
  EXPECT_EQ(access_of(unconfigured.get_valid_hosting_token()), "old-access");
  EXPECT_TRUE(testing::log_contains("OAuth token refresh failed: Provider not configured"));
}

TEST_F(SignInFlow, SignOutStopsTheServerAndClearsTheStore) {
  configure(GitProvider::GitHub, "client-1", std::nullopt);
  ASSERT_TRUE(manager->store_auth_token(expiring_token(3600, std::nullopt)));
  // Starting a login as well gives the sign-out a running server and a pending login to end,
  // besides the stored token.
  ASSERT_TRUE(manager->begin_oauth_login(GitProvider::GitHub));
  ASSERT_TRUE(manager->callback_server_port());
  // The port is noted before signing out, since it is needed afterwards to see that the server has
  // stopped.
  int port = *manager->callback_server_port();
  ASSERT_TRUE(manager->sign_out());
  EXPECT_FALSE(manager->current_token());
  EXPECT_TRUE(port_closes(port));
  EXPECT_EQ(error_of(manager->complete_pending_login("c", "s")), "No pending authentication");
  for (const char* entry : {"token_github", "token_gitlab", "token_bitbucket", "active_provider"}) {
    auto read = platform::credential_read(options.credential_service, entry);
    ASSERT_FALSE(read) << entry;
    // The kind is checked because a store that cannot be read would also fail the read, and that
    // must not pass for a cleared entry.
    EXPECT_EQ(read.error().kind, platform::CredentialErrorKind::NotFound) << entry;
  }
  EXPECT_TRUE(manager->sign_out());  // nothing stored: still a success
}

TEST_F(SignInFlow, StartUpReadFollowsTheActiveProvider) {
  const TokenStore& store = manager->token_store();
  // A failed ASSERT inside this lambda leaves only the lambda; the test itself goes on with the
  // entry unwritten.
  auto write = [&](const std::string& entry, const std::string& value) {
    ASSERT_TRUE(platform::credential_write(options.credential_service, entry, value));
  };
  // The access token carries the provider's id, so the loaded text shows which entry was used.
  auto json_of = [](GitProvider which, std::optional<UtcTime> expires) {
    return encode_json(to_json_value(AuthToken{which, "t-" + std::string(provider_id(which)), std::nullopt, expires,
                                               std::nullopt}))
        .value();
  };
  write("token_gitlab", json_of(GitProvider::GitLab, std::nullopt));
  write("token_bitbucket", json_of(GitProvider::Bitbucket, std::nullopt));
  EXPECT_EQ(access_of(store.load_token_at_startup()), "t-gitlab");  // no active entry: first found
  // The capital letter shows that the active entry is matched in any case.
  write("active_provider", "Bitbucket");
  EXPECT_EQ(access_of(store.load_token_at_startup()), "t-bitbucket");
  write("active_provider", "github");
  EXPECT_FALSE(store.load_token_at_startup());  // named service has none: no other is tried
  write("token_github", json_of(GitProvider::GitLab, std::nullopt));
  EXPECT_FALSE(store.load_token_at_startup());  // another service's token in GitHub's entry
  // An expiry at the present moment counts as expired, while one 5 seconds ahead is accepted.
  // Start-up therefore does not apply the early margin that get_valid_hosting_token uses for
  // refreshing.
  write("token_github", json_of(GitProvider::GitHub, UtcTime::now()));
  EXPECT_FALSE(store.load_token_at_startup());  // expired
  UtcTime later = UtcTime::now();
  later.seconds += 5;
  write("token_github", json_of(GitProvider::GitHub, later));
  EXPECT_EQ(access_of(store.load_token_at_startup()), "t-github");
}

TEST(SignInDiagnostics, PreviewsClientIdsAndNamesMissingSettings) {
  // This is a plain TEST without the fixture, so it also runs where the credential store has no
  // session.
  AuthManager manager;
  manager.set_provider_config({GitProvider::GitHub, "12345678", "", kOnDemandRedirectUri});
  manager.set_provider_config({GitProvider::GitLab, "123456789", std::nullopt, kOnDemandRedirectUri});
  auto statuses = manager.provider_statuses();
  // Every provider gets a status, configured or not, in the order GitHub, GitLab, Bitbucket; the
  // indexes below depend on it.
  ASSERT_EQ(statuses.size(), 3u);
  // Eight characters are shown whole; a ninth brings the cut and the dots.
  EXPECT_EQ(statuses[0].client_id_preview, "12345678");
  EXPECT_TRUE(statuses[0].client_secret_set);  // an empty secret is a secret
  EXPECT_EQ(statuses[1].client_id_preview, "12345678...");
  EXPECT_FALSE(statuses[1].client_secret_set);
  EXPECT_FALSE(statuses[2].configured);
  EXPECT_EQ(statuses[2].error, "BITBUCKET_CLIENT_ID not set");
  // The two bytes of the accented letter sit at offsets 7 and 8, so a cut after eight bytes would
  // split it. The preview stops at seven instead.
  manager.set_provider_config({GitProvider::Bitbucket, "1234567\xC3\xA9xyz", std::nullopt, kOnDemandRedirectUri});
  EXPECT_EQ(manager.provider_statuses()[2].client_id_preview, "1234567...");  // not cut inside a character
}

}  // namespace
}  // namespace tolv
