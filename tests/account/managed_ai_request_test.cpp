// AI requests to the managed gateway (a fake on loopback): the account token, 401 handling and
// the end of a request when the account session changes.
#include <future>

#include "account/account_status.h"
#include "account/session_state.h"
#include "account/account_fixture.h"
#include "ai/http_ai_backend.h"
#include "support/log_capture.h"
#include "support/bounded_wait.h"

namespace tolv {
namespace {

using testing::FakeAccountServer;

// Sends AI requests through a managed back end whose bearer token comes from the stored account
// session. A token close to expiry is renewed before sending, a 401 reply sets the stored expiry
// to 0 if that token is still the stored one, and a sign-out ends a request that is waiting. Each
// test stores the session it needs and scripts the fake server before sending, and the back end's
// connected flag records the outcome of the health check.
class ManagedAiRequest : public testing::AccountTest {
 protected:
  HttpAiBackend bridge{customer_auth::kManagedGatewayOrigin,
                      std::make_shared<const net::HttpClient>(net::HttpClientOptions{false, std::chrono::seconds(10), {}}),
                      std::make_shared<std::atomic<bool>>(false), true};
  // The request names the gateway's real origin; a service route takes it to the fake server.
  net::HttpRequest chat{"POST", std::string(customer_auth::kManagedGatewayOrigin) + "/v1/customer/chat/completions",
                        {{"Content-Type", "application/json"}}, R"({"messages":[]})"};
};

TEST_F(ManagedAiRequest, SendsTheAccountTokenAsBearer) {
  store(session("gw-access", 3600));
  server.reply("/v1/customer/chat/completions", {{200, R"({"choices":[]})"}});
  // Cleared just before the request, so the check below looks only at what this request logged.
  testing::clear_captured_log();
  auto response = send_ai_request(bridge, chat);
  // Checked ahead of the fatal assertion, so a token in the log is reported even when the request
  // itself fails.
  EXPECT_FALSE(testing::log_contains("gw-access"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"choices":[]})");
  auto sent = server.requests("/v1/customer/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer gw-access");
}

TEST_F(ManagedAiRequest, RenewsADueTokenFirst) {
  // With 30 seconds left the token already counts as due, while the 3600 seconds used elsewhere do
  // not.
  store(session("old", 30));
  server.reply("/oauth/token", {{200, testing::token_reply("renewed")}});
  server.reply("/v1/customer/health", {{200, "{}"}});
  ASSERT_TRUE(connect_ai_backend(bridge));
  EXPECT_TRUE(bridge.connected->load());
  EXPECT_EQ(server.requests("/v1/customer/health").at(0).authorization, "Bearer renewed");
}

TEST_F(ManagedAiRequest, WithoutASessionNothingIsSent) {
  auto response = send_ai_request(bridge, chat);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Sign in to your TOLV account to use managed AI");
  // The missing session is noticed before anything reaches the gateway, so the server counts no
  // request.
  EXPECT_EQ(server.request_count("/v1/customer/chat/completions"), 0u);
}

TEST_F(ManagedAiRequest, Unauthorized401MarksOnlyTheTokenSentAsExpired) {
  store(session("sent", 3600));
  server.reply("/v1/customer/chat/completions", {{401, "{}"}});
  auto response = send_ai_request(bridge, chat);
  ASSERT_TRUE(response);
  // A 401 is still an ordinary response to the caller; the change to the stored session is a side
  // effect.
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(customer_auth::load_account_session()->expires_at, 0);

  // A 401 that arrives after another request renewed the token leaves the new one alone.
  store(session("sent-too", 3600));
  server.reply("/v1/customer/chat/completions", {{401, "{}", std::chrono::milliseconds(300)}});
  auto slow = std::async(std::launch::async, [&] { return send_ai_request(bridge, chat); });
  // One request was already counted in the first half of this test, so the wait needs two; a bound
  // of one would pass at once.
  ASSERT_TRUE(testing::wait_until([&] { return server.request_count("/v1/customer/chat/completions") >= 2; }, "two chat requests arrive"));
  // This must happen while the 401 is held back for 300 ms, so that the stored token is no longer
  // the one that was sent.
  store(session("renewed-meanwhile", 3600));
  ASSERT_TRUE(slow.get());
  auto stored = customer_auth::load_account_session();
  EXPECT_EQ(stored->access_token, "renewed-meanwhile");
  EXPECT_GT(stored->expires_at, 0);
}

TEST_F(ManagedAiRequest, Unauthorized401WithABrokenBodyStillMarksTheToken) {
  store(session("sent", 3600));
  server.reply("/v1/customer/chat/completions", {{401, R"({"error":"expired_token"})", {}, "application/json", true}});
  auto response = send_ai_request(bridge, chat);
  ASSERT_FALSE(response);
  // The caller gets an error instead of a response, yet the token is marked, so the mark does not
  // depend on reading the whole body.
  EXPECT_EQ(customer_auth::load_account_session()->expires_at, 0);
}

// The reply and the client's own limit are far off, so only the sign-out can end the request
// within the bound, however busy the machine.
TEST_F(ManagedAiRequest, SignOutWhileWaitingEndsTheRequest) {
  // The fixture's client gives up after 10 seconds, which would also end the request within the
  // bound. Here the limits are ordered 60 s for the test, 90 s for the reply and 120 s for the
  // client.
  HttpAiBackend patient{customer_auth::kManagedGatewayOrigin,
                        std::make_shared<const net::HttpClient>(
                            net::HttpClientOptions{false, std::chrono::seconds(120), {}}),
                        std::make_shared<std::atomic<bool>>(false), true};
  store(session("a", 3600));
  server.reply("/v1/customer/chat/completions", {{200, "{}", std::chrono::seconds(90)}});
  auto pending = std::async(std::launch::async, [&] { return send_ai_request(patient, chat); });
  ASSERT_TRUE(testing::wait_until([&] { return server.request_count("/v1/customer/chat/completions") > 0; }, "a chat request arrives"));
  // Taken before the sign-out, so the bound covers the sign-out call as well as the end of the
  // request.
  auto signed_out_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(customer_auth::sign_out_customer());
  auto response = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - signed_out_at, std::chrono::seconds(60)) << "waited for the 90 s reply";
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "TOLV session ended; sign in again");
}

TEST_F(ManagedAiRequest, TransportFailureHasItsOwnMessage) {
  store(session("a", 3600));
  customer_auth::clear_service_routes();
  ASSERT_TRUE(customer_auth::route_service_origin(customer_auth::kManagedGatewayOrigin, "http://127.0.0.1:1"));
  auto response = send_ai_request(bridge, chat);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "AI service connection failed; check your connection and try again");
}

TEST_F(ManagedAiRequest, HealthFailureUsesTheGatewayMessages) {
  store(session("a", 3600));
  const std::pair<int, std::string> cases[] = {
      {401, "TOLV session expired; sign in again"},
      {403, std::string("Managed AI permission or subscription is inactive; contact ") + customer_auth::kSupportAddress},
      {429, "Managed AI usage or concurrency limit reached. Check Help → TOLV plan and usage."},
      {502, "Managed AI service is temporarily unavailable; try again later"},
  };
  for (const auto& [status, message] : cases) {
    // Stored afresh for each case because the 401 case leaves the expiry at 0, and the next check
    // would then try to renew the token first.
    store(session("a", 3600));
    server.reply("/v1/customer/health", {{status, "{}"}});
    // Set to true so that the false read below proves the failed check cleared it.
    bridge.connected->store(true);
    auto connected = connect_ai_backend(bridge);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), message);
    EXPECT_FALSE(bridge.connected->load());
  }
}

}  // namespace
}  // namespace tolv
