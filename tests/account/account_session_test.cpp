// The stored session against the credential store and a fake issuer: renewal, expiry marking,
// session status, account status and sign-out.
#include <future>

#include "account/account_status.h"
#include "account/session_renewal.h"
#include "account/session_state.h"
#include "account/account_fixture.h"
#include "platform/credential_store.h"
#include "support/log_capture.h"
#include "support/bounded_wait.h"

namespace tolv::customer_auth {
namespace {

using testing::AccountTest;
using testing::FakeAccountServer;
using testing::token_reply;

using AccountSession = AccountTest;

// With 120 seconds left the token is not yet due, though a refresh token is stored. The request
// count of zero shows that the answer came from the record alone.
TEST_F(AccountSession, HandsOutAFreshTokenWithoutARequest) {
  store(session("fresh", 120));
  auto token = renew_account_session();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "fresh");
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
}

// With 60 seconds left and a refresh token stored, the token is due. The reply brings no refresh
// token of its own, so the stored "refresh-1" must survive the rewrite of the record.
TEST_F(AccountSession, RefreshesADueTokenAndKeepsTheRefreshToken) {
  store(session("old", 60));
  server.reply("/oauth/token", {{200, token_reply("renewed", 3600)}});
  auto generation = session_generation();
  auto token = renew_account_session();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "renewed");
  auto sent = server.requests("/oauth/token");
  // ASSERT, because the lines below index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].form_names, (std::vector<std::string>{"grant_type", "client_id", "refresh_token"}));
  EXPECT_EQ(sent[0].form.find("grant_type")->second, "refresh_token");
  EXPECT_EQ(sent[0].form.find("client_id")->second, kDefaultClientId);
  EXPECT_EQ(sent[0].form.find("refresh_token")->second, "refresh-1");
  auto stored = load_account_session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "renewed");
  EXPECT_EQ(stored->refresh_token, "refresh-1");
  // The new lifetime is 3600 seconds; asking for more than 3500 leaves a slow run 100 seconds of
  // room.
  EXPECT_GT(stored->expires_at, unix_now() + 3500);
  // A renewal continues the same session, so the counter stays, unlike after a sign-out or a
  // rejected refresh.
  EXPECT_EQ(session_generation(), generation);
}

// Without a refresh token, the stored token is still handed out at 30 seconds left and refused at
// 10. With one, invalid_grant deletes the record, while the other failures here keep it, so a
// later attempt can still use the refresh token.
TEST_F(AccountSession, TokenRequestOutcomes) {
  struct Case {
    const char* name;
    std::int64_t seconds_left;
    std::optional<std::string> refresh;
    std::vector<FakeAccountServer::Reply> replies;
    const char* error;
    bool kept;  // the stored record afterwards
  };
  // The `{}` inside a reply fills the delay, so that the content type after it can be given.
  const Case cases[] = {
      {"ending without refresh", 30, std::nullopt, {}, nullptr, true},
      {"expired without refresh", 10, std::nullopt, {}, "TOLV session expired; sign in again", true},
      {"refresh rejected", 0, "r", {{400, R"({"error":"invalid_grant"})"}},
       "TOLV session expired or was revoked; sign in again", false},
      {"refresh refused otherwise", 0, "r", {{400, R"({"error":"invalid_request"})"}},
       "TOLV session renewal is temporarily unavailable; try again", true},
      {"unreadable refresh reply", 0, "r", {{503, "<html>busy</html>", {}, "text/html"}}, "Invalid account response", true},
      {"invalid token reply", 0, "r", {{200, R"({"access_token":"a","token_type":"mac","expires_in":60})"}},
       "Unsupported token type", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored anew for each case, because the one before may have deleted the record.
    store(session("current", c.seconds_left, c.refresh));
    server.reply("/oauth/token", c.replies);
    auto token = renew_account_session();
    if (c.error) {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error(), c.error);
    } else {
      EXPECT_TRUE(token) << token.error();
    }
    auto stored = load_account_session();
    EXPECT_EQ(static_cast<bool>(stored), c.kept);
    // The refused "mac" reply carries access token "a"; finding "current" shows that nothing from
    // a bad reply was saved.
    if (stored) EXPECT_EQ(stored->access_token, "current");
  }
}

// After invalid_grant the record is gone and the counter has moved by one. The second renewal
// therefore finds no session and asks for a sign-in, instead of reporting an expiry again.
TEST_F(AccountSession, RejectedRefreshEndsTheSession) {
  store(session("old", 0));
  server.reply("/oauth/token", {{400, R"({"error":"invalid_grant"})"}});
  auto generation = session_generation();
  EXPECT_FALSE(renew_account_session());
  EXPECT_EQ(session_generation(), generation + 1);
  auto next = renew_account_session();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "Sign in to your TOLV account to use managed AI");
}

TEST_F(AccountSession, IssuerUnreachableDuringRefresh) {
  store(session("old", 0));
  // Drops the route to the fake server made in SetUp, then points the issuer at a loopback port
  // where no server is expected, so the refresh fails to connect.
  customer_auth::clear_service_routes();
  ASSERT_TRUE(customer_auth::route_service_origin(kDefaultIssuer, "http://127.0.0.1:1/"));
  auto token = renew_account_session();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "TOLV session renewal is unavailable; try again when connected");
}

TEST_F(AccountSession, ChangedClientIdRefusesUntilSignIn) {
  store(session("a", 3600));
  {
    // The record was made under the default client id. This changes the configured id until the
    // block ends, so the two no longer agree.
    testing::ScopedEnv other("TOLV_ACCOUNT_CLIENT_ID", "another-client");
    auto token = renew_account_session();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "TOLV account configuration changed; sign in again");
    // A record without issuer and client id is never refused on this ground.
    store({"legacy", unix_now() + 3600, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(renew_account_session());
  }
}

TEST_F(AccountSession, ConcurrentDueRequestsShareOneRefresh) {
  store(session("old", 0));
  // The 200 ms delay keeps the first refresh open while the second caller arrives. Should that
  // caller start late, it finds a token with 3600 seconds left, and the count is still one.
  server.reply("/oauth/token", {{200, token_reply("shared", 3600), std::chrono::milliseconds(200)}});
  // launch::async forces a thread of its own; a deferred call would run inside get(), one after
  // the other.
  auto first = std::async(std::launch::async, renew_account_session);
  auto second = std::async(std::launch::async, renew_account_session);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "shared");
  EXPECT_EQ(*b, "shared");
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
}

TEST_F(AccountSession, SignOutDuringRefreshDiscardsTheReply) {
  store(session("old", 0));
  // The delay leaves time for the sign-out to finish before the reply arrives.
  server.reply("/oauth/token", {{200, token_reply("late", 3600), std::chrono::milliseconds(500)}});
  auto renewal = std::async(std::launch::async, renew_account_session);
  // Signing out before the request is sent could leave the renewal with no record at all, which is
  // a different error from the one expected below.
  ASSERT_TRUE(testing::wait_until([&] { return server.request_count("/oauth/token") > 0; }, "the token is asked for"));
  ASSERT_TRUE(sign_out_customer());
  auto token = renewal.get();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "TOLV session changed; try again");
  // The late reply must not write a session back after the sign-out deleted it.
  EXPECT_FALSE(load_account_session());
}

TEST_F(AccountSession, ExpiryMarkingTouchesOnlyTheTokenSent) {
  // Stored without a refresh token, so that once expired it cannot be renewed and the last call
  // has to report the expiry.
  store(session("current", 3600, std::nullopt));
  // A token other than the stored one leaves the record alone, so a late refusal of an old token
  // cannot expire its successor.
  expire_account_access_token("replaced-earlier");
  EXPECT_GT(load_account_session()->expires_at, 0);
  expire_account_access_token("current");
  // Marking sets the expiry to 0 and keeps the record.
  EXPECT_EQ(load_account_session()->expires_at, 0);
  auto token = renew_account_session();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "TOLV session expired; sign in again");
}

TEST_F(AccountSession, UnreadableRecordAsksForANewSignIn) {
  // Written straight to the credential store, since save_account_session takes a StoredToken and
  // could not produce this text.
  ASSERT_TRUE(platform::credential_write(kSessionEntry, "not json"));
  auto token = renew_account_session();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "Sign in to TOLV again");
  // The status shows an unreadable record as signed out, just as if nothing were stored.
  EXPECT_EQ(to_json_value(customer_session_status()).dump(), R"({"state":"signed_out","expires_at":null,"renewable":false})");
}

TEST_F(AccountSession, SessionStatusByTimeLeft) {
  EXPECT_EQ(to_json_value(customer_session_status()).dump(), R"({"state":"signed_out","expires_at":null,"renewable":false})");
  struct Case {
    std::int64_t seconds_left;
    bool refresh;
    const char* state;
  };
  // Ten seconds left already counts as over: with a refresh token the state is "renewing", without
  // one "expired". At 11 seconds the session is still "signed_in".
  const Case cases[] = {{11, false, "signed_in"}, {10, true, "renewing"}, {10, false, "expired"}};
  for (const auto& c : cases) {
    // The boundary is to the second: a case whose second ended while it ran is run once more.
    StoredToken token;
    Json status;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::int64_t started = unix_now();
      token = session("a", c.seconds_left, c.refresh ? std::optional<std::string>("r") : std::nullopt);
      store(token);
      status = to_json_value(customer_session_status());
      // The same second before and after means the time left was exactly seconds_left when the
      // status was read.
      if (unix_now() == started) break;
    }
    EXPECT_EQ(status["state"], c.state) << c.seconds_left;
    // The stored expiry is reported as it is, in the expired state too.
    EXPECT_EQ(status["expires_at"], token.expires_at);
    EXPECT_EQ(status["renewable"], c.refresh);
  }
}

TEST_F(AccountSession, SignOutDeletesBumpsAndRevokes) {
  store(session("a", 3600, "refresh-9"));
  server.reply("/oauth/revoke", {{200, ""}});
  auto generation = session_generation();
  // Cleared so that the log checks below see this sign-out alone.
  testing::clear_captured_log();
  ASSERT_TRUE(sign_out_customer());
  EXPECT_EQ(session_generation(), generation + 1);
  EXPECT_FALSE(load_account_session());
  auto sent = server.requests("/oauth/revoke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].form_names, (std::vector<std::string>{"client_id", "token"}));
  // The refresh token is the one revoked, not the access token "a".
  EXPECT_EQ(sent[0].form.find("token")->second, "refresh-9");
  EXPECT_FALSE(testing::log_contains("provider revocation unavailable"));
  // The refresh token itself must not appear in the log.
  EXPECT_FALSE(testing::log_contains("refresh-9"));
}

TEST_F(AccountSession, SignOutSkipsRevocationItCannotOrNeedNotMake) {
  ASSERT_TRUE(sign_out_customer());  // nothing stored
  store(session("a", 3600, std::nullopt));
  ASSERT_TRUE(sign_out_customer());  // no refresh token
  store(session("a", 3600, "r"));
  {
    // The record was issued under the default issuer, so its refresh token is not sent while
    // another is configured. The sign-out still succeeds and deletes the record.
    testing::ScopedEnv other("TOLV_ACCOUNT_ISSUER", "https://other.example/");
    ASSERT_TRUE(sign_out_customer());  // configuration changed
  }
  EXPECT_FALSE(load_account_session());
  // The count covers all three sign-outs above.
  EXPECT_EQ(server.request_count("/oauth/revoke"), 0u);
}

// A revocation is given 3 seconds; what the sign-out adds to that is measured against a sign-out
// whose revocation is answered at once, taken in the same run, so a busy machine moves the bound.
TEST_F(AccountSession, FailedRevocationOnlyWarns) {
  constexpr auto kRevocationLimit = std::chrono::seconds(3);
  const auto prompt_sign_out = [&] {
    store(session("a", 3600, "r"));
    server.reply("/oauth/revoke", {{200, ""}});
    auto started = std::chrono::steady_clock::now();
    // EXPECT, because ASSERT returns without a value and would not compile in a lambda that
    // returns a duration.
    EXPECT_TRUE(sign_out_customer());
    return std::chrono::steady_clock::now() - started;
  };
  // Two ways to fail: an error answered at once, and an answer due after 90 seconds, far past the
  // limit.
  for (auto reply : {FakeAccountServer::Reply{503, "busy"}, FakeAccountServer::Reply{200, "", std::chrono::seconds(90)}}) {
    store(session("a", 3600, "r"));
    server.reply("/oauth/revoke", {reply});
    testing::clear_captured_log();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(sign_out_customer());
    auto took = std::chrono::steady_clock::now() - started;
    // Taken after `took`. It adds to the captured log without clearing it, so the warning from the
    // failed revocation is still there to be found below.
    auto reference = prompt_sign_out();
    // With a reference of 50 ms the bound is 3 + 3 + 0.2 = 6.2 seconds, still far below the
    // 90-second reply.
    EXPECT_LT(took, kRevocationLimit + std::chrono::seconds(3) + 4 * reference)
        << "a prompt sign-out took " << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count()
        << " ms";
    EXPECT_TRUE(testing::log_contains(
        "warning tolv_studio::customer_auth: Local TOLV sign-out completed; provider revocation unavailable"));
    EXPECT_FALSE(load_account_session());
  }
}

TEST_F(AccountSession, AccountStatusFromTheGateway) {
  store(session("gw-token", 3600));
  const std::string support = kSupportAddress;
  struct Case {
    FakeAccountServer::Reply reply;
    std::optional<std::string> answer;  // JSON text
    std::optional<std::string> error;
  };
  // A 200 passes its JSON on in whatever shape it has, an array included. A 403 gives the
  // subscription message when its body is JSON; an HTML body is reported as an invalid response.
  // The last body is 32769 spaces, one more than 32768, and the size is what gets reported, though
  // blank text is no JSON either.
  const Case cases[] = {
      {{200, R"({"plan":"pro","usage":{"used":3}})"}, R"({"plan":"pro","usage":{"used":3}})", std::nullopt},
      {{200, "[1,2]"}, "[1,2]", std::nullopt},
      {{401, "{}"}, std::nullopt, "TOLV session expired; sign in again"},
      {{403, R"({"error":"no_plan"})"}, std::nullopt, "No active managed AI subscription; contact " + support},
      {{403, "<html></html>", {}, "text/html"}, std::nullopt, "Invalid account response"},
      {{500, "{}"}, std::nullopt, "TOLV subscription service is unavailable"},
      {{200, std::string(32769, ' ')}, std::nullopt, "Account response exceeds the allowed size"},
  };
  for (const auto& c : cases) {
    server.reply("/v1/customer/account", {c.reply});
    auto status = customer_account_status();
    if (c.answer) {
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->dump(), *c.answer);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), *c.error);
    }
  }
  auto sent = server.requests("/v1/customer/account");
  // The requests of all the cases are collected together; the first one is enough to check the
  // header.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].authorization, "Bearer gw-token");
  EXPECT_EQ(load_account_session()->access_token, "gw-token");  // a 401 here changes nothing
}

// SetUp deleted the entry and nothing is stored here, so the message is the one a renewal gives
// without a session.
TEST_F(AccountSession, AccountStatusNeedsASession) {
  auto status = customer_account_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Sign in to your TOLV account to use managed AI");
}

TEST_F(AccountSession, WaitForSessionChangeReturnsOnceTheCounterMoves) {
  auto generation = session_generation();
  advance_session_generation();
  wait_for_session_change(generation);  // already out of date: returns at once
  // The counter is read in this thread, when the lambda is made, so the advance below cannot slip
  // in before the read and leave the wait with the newer value.
  auto waiting = std::async(std::launch::async, [g = session_generation()] { wait_for_session_change(g); });
  // A timeout is the wanted outcome: the call is still blocked after 300 ms.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  advance_session_generation();
  // 120 seconds is a ceiling for a busy machine; the wait ends as soon as the call returns.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

}  // namespace
}  // namespace tolv::customer_auth
