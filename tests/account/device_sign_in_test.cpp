// Device sign-in against a fake issuer: the prompt, polling and its outcomes, cancellation.
#include <future>

#include "account/account_status.h"
#include "account/device_sign_in.h"
#include "account/session_state.h"
#include "account/account_fixture.h"
#include "support/bounded_wait.h"

namespace tolv::customer_auth {
namespace {

using testing::FakeAccountServer;
using testing::token_reply;

// Exercises the device sign-in functions against a fake issuer. A start asks for a device code and
// answers a prompt, polls ask for the token no more often than the interval allows, and a grant
// becomes the stored session. The pending sign-in is state shared by these free functions: a newer
// start replaces it, while a cancel, a sign-out, an expiry or a grant ends it. Tests that need a
// due poll sleep in real time, because the interval is never below five seconds.
class DeviceSignIn : public testing::AccountTest {
 protected:
  // The pending sign-in belongs to no fixture object, so it is cancelled here; otherwise a later
  // test that expects no start could find one.
  void TearDown() override {
    cancel_customer_sign_in();
    AccountTest::TearDown();
  }
  // A device reply whose verification page is on the default issuer.
  static std::string device_reply(const std::string& extra = R"("interval":1)", int expires_in = 600,
                                  const std::string& verification = "https://signin.tolv.studio/activate") {
    // The extra text is raw JSON members, joined with a comma only when there is some. An empty
    // string therefore gives a valid reply without an interval, ending in "expires_in":600}.
    return R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":")" + verification +
           R"(","expires_in":)" + std::to_string(expires_in) + (extra.empty() ? "" : "," + extra) + "}";
  }
};

TEST_F(DeviceSignIn, StartAnswersThePromptAndSendsTheRequest) {
  // The additional "verification_uri_complete" member is not a valid address, yet the start
  // succeeds and the prompt leaves it out.
  server.reply("/oauth/device/code", {{200, device_reply(R"("interval":7,"verification_uri_complete":"x")")}});
  auto prompt = start_customer_sign_in();
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_EQ(to_json_value(*prompt).dump(),
            R"({"user_code":"ABCD-EFGH","verification_uri":"https://signin.tolv.studio/activate","interval":7,"expires_in":600})");
  auto sent = server.requests("/oauth/device/code");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the list of names fixes the order of the form fields as well as their presence, and
  // rules out additional ones.
  EXPECT_EQ(sent[0].form_names, (std::vector<std::string>{"client_id", "audience", "scope"}));
  // The token is requested for the gateway, which will receive it, not for the issuer that grants
  // it.
  EXPECT_EQ(sent[0].form.find("audience")->second, kManagedGatewayOrigin);
  EXPECT_EQ(sent[0].form.find("scope")->second, "openid ai:chat offline_access");
}

TEST_F(DeviceSignIn, StartChecksTheDeviceReply) {
  const std::string invalid = "Invalid account verification response";
  // An empty second string means the reply is accepted. The rows sit on both sides of each limit:
  // interval 60 passes and 61 fails, a lifetime of 1800 passes while 0 and 1801 fail, a device
  // code may have 4096 characters and a user code 64. A negative interval or a missing device code
  // fails as a malformed reply, with a different message from a value out of range.
  const std::pair<std::string, std::string> cases[] = {
      {device_reply(""), ""},                       // interval absent: 5
      {device_reply(R"("interval":0)"), ""},
      {device_reply(R"("interval":60)"), ""},
      {device_reply(R"("interval":61)"), invalid},
      {device_reply(R"("interval":1)", 0), invalid},
      {device_reply(R"("interval":1)", 1801), invalid},
      {device_reply(R"("interval":1)", 1800), ""},
      {device_reply(R"("interval":-1)"), "Invalid account response"},
      {device_reply(R"("interval":1)", 600, "/activate"), "Invalid verification address"},
      {device_reply(R"("interval":1)", 600, "http://signin.tolv.studio/activate"), invalid},
      {device_reply(R"("interval":1)", 600, "https://signin.tolv.studio:8443/activate"), invalid},
      {device_reply(R"("interval":1)", 600, "https://user@signin.tolv.studio/activate"), invalid},
      {device_reply(R"("interval":1)", 600, "https://signin.tolv.studio/activate?code=1"), invalid},
      {device_reply(R"("interval":1)", 600, "https://signin.tolv.studio/activate#x"), invalid},
      {device_reply(R"("interval":1)", 600, "https://evil.example/activate"), invalid},
      {R"({"device_code":"","user_code":"A","verification_uri":"https://signin.tolv.studio/","expires_in":5})", invalid},
      {R"({"device_code":")" + std::string(4096, 'd') + R"(","user_code":")" + std::string(64, 'u') +
           R"(","verification_uri":"https://signin.tolv.studio/","expires_in":5})", ""},
      {R"({"device_code":")" + std::string(4097, 'd') + R"(","user_code":"A","verification_uri":"https://signin.tolv.studio/","expires_in":5})", invalid},
      {R"({"device_code":"d","user_code":")" + std::string(65, 'u') + R"(","verification_uri":"https://signin.tolv.studio/","expires_in":5})", invalid},
      {R"({"user_code":"A","verification_uri":"https://signin.tolv.studio/","expires_in":5})", "Invalid account response"},
  };
  for (const auto& [reply, error] : cases) {
    server.reply("/oauth/device/code", {{200, reply}});
    auto prompt = start_customer_sign_in();
    if (error.empty()) {
      ASSERT_TRUE(prompt) << reply.substr(0, 120) << ": " << prompt.error();
      // Short intervals are raised rather than refused: 0 and 1 both become at least 5.
      EXPECT_GE(prompt->interval, 5u);
    } else {
      ASSERT_FALSE(prompt) << reply.substr(0, 120);
      EXPECT_EQ(prompt.error(), error) << reply.substr(0, 120);
    }
  }
}

// Three kinds of failure keep separate messages: an OAuth error the issuer names, a reply that is
// not JSON, and no reply at all.
TEST_F(DeviceSignIn, StartRelaysIssuerRefusalsAndOutages) {
  server.reply("/oauth/device/code", {{400, R"({"error":"unauthorized_client"})"}});
  auto refused = start_customer_sign_in();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string("TOLV account sign-in is not enabled for this app. Contact ") + kSupportAddress +
                                 " (account application / Device Code grant).");
  server.reply("/oauth/device/code", {{400, "<html/>", {}, "text/html"}});
  EXPECT_EQ(start_customer_sign_in().error(), "Invalid account response");
  clear_service_routes();
  // The issuer's origin now leads to loopback port 1, where no server is expected to listen, so
  // the start fails while connecting.
  ASSERT_TRUE(route_service_origin(kDefaultIssuer, "http://127.0.0.1:1/"));
  EXPECT_EQ(start_customer_sign_in().error(), "Account service is unavailable");
}

TEST_F(DeviceSignIn, PollWithoutAStartAsksForOne) {
  EXPECT_EQ(poll_customer_sign_in().error(), "Start TOLV sign-in first");
}

TEST_F(DeviceSignIn, PollsUntilGrantedThenStoresTheSession) {
  server.reply("/oauth/device/code", {{200, device_reply()}});
  ASSERT_TRUE(start_customer_sign_in());
  // Too early: no request.
  EXPECT_EQ(poll_customer_sign_in().value(), false);
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
  // The two replies are served in order, one for each due poll.
  server.reply("/oauth/token", {{400, R"({"error":"authorization_pending"})"}, {200, token_reply("granted", 3600, "rt")}});
  // Taken before the first due poll, so the later comparison with generation + 1 shows that the
  // pending answer did not advance it and the grant did so once.
  auto generation = session_generation();
  // The first due poll hears "authorization_pending", the next one gets the tokens.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  EXPECT_EQ(poll_customer_sign_in().value(), false);
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  auto done = poll_customer_sign_in();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_EQ(session_generation(), generation + 1);
  auto sent = server.requests("/oauth/token");
  EXPECT_EQ(sent[0].form_names, (std::vector<std::string>{"grant_type", "device_code", "client_id"}));
  EXPECT_EQ(sent[0].form.find("grant_type")->second, "urn:ietf:params:oauth:grant-type:device_code");
  // This is the device code from the start reply, not the user code shown in the prompt.
  EXPECT_EQ(sent[0].form.find("device_code")->second, "dev-1");
  auto stored = load_account_session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "granted");
  EXPECT_EQ(stored->refresh_token, "rt");
  EXPECT_EQ(stored->issuer, kDefaultIssuer);
  // A grant uses up the pending sign-in, so another poll asks for a new start instead of answering
  // true again.
  EXPECT_EQ(poll_customer_sign_in().error(), "Start TOLV sign-in first");
}

TEST_F(DeviceSignIn, ErrorRepliesEndOrKeepTheSignIn) {
  struct Case {
    FakeAccountServer::Reply reply;
    std::optional<std::string> error;  // none: answers false and stays pending
    bool still_pending;
  };
  // Only the issuer's own "expired_token" ends the sign-in. An unreadable reply or an unsupported
  // token type is reported but leaves the device code pending, so a later poll can still succeed.
  const Case cases[] = {
      {{400, R"({"error":"expired_token"})"}, "Sign-in expired; try again", false},
      {{400, "not json", {}, "text/plain"}, "Invalid account response", true},
      {{200, R"({"access_token":"a","token_type":"mac","expires_in":60})"}, "Unsupported token type", true},
  };
  for (const auto& c : cases) {
    // Each case needs its own start, since the previous one either ended its sign-in or left one
    // waiting out its interval.
    server.reply("/oauth/device/code", {{200, device_reply()}});
    ASSERT_TRUE(start_customer_sign_in());
    server.reply("/oauth/token", {c.reply});
    std::this_thread::sleep_for(std::chrono::milliseconds(5050));
    auto polled = poll_customer_sign_in();
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error(), *c.error);
    // This poll comes at once, inside the interval, so a surviving sign-in answers false without
    // another request and an ended one gives the start error.
    auto next = poll_customer_sign_in();
    if (c.still_pending) {
      // The first operand asks whether the poll succeeded, the second whether its answer was
      // false; an error must not pass as "still pending".
      EXPECT_TRUE(next && !*next);
    } else {
      EXPECT_EQ(next.error(), "Start TOLV sign-in first");
    }
  }
  // The reply with the "mac" token did carry an access token, and it must not have been stored.
  EXPECT_FALSE(load_account_session());
}

TEST_F(DeviceSignIn, CancelDuringAPollDropsGrantedTokens) {
  server.reply("/oauth/device/code", {{200, device_reply()}});
  ASSERT_TRUE(start_customer_sign_in());
  // The token reply is held back for 400 ms, which leaves time for a second poll and the cancel
  // while the first poll waits.
  server.reply("/oauth/token", {{200, token_reply("too-late", 3600), std::chrono::milliseconds(400)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(5050));
  // The async policy forces a separate thread. A deferred call would not run until get(), and the
  // wait below would see no request.
  auto poll = std::async(std::launch::async, poll_customer_sign_in);
  ASSERT_TRUE(testing::wait_until([&] { return server.request_count("/oauth/token") > 0; }, "the token is asked for"));
  // A second poll while the first is in flight answers false without a request.
  EXPECT_EQ(poll_customer_sign_in().value(), false);
  cancel_customer_sign_in();
  auto answer = poll.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Sign-in was cancelled");
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  // The issuer did grant tokens, but a grant that arrives after the cancel must not sign the user
  // in.
  EXPECT_FALSE(load_account_session());
  EXPECT_EQ(poll_customer_sign_in().error(), "Start TOLV sign-in first");
}

TEST_F(DeviceSignIn, ANewerStartOvertakesAWaitingOne) {
  server.reply("/oauth/device/code", {{200, device_reply(), std::chrono::milliseconds(400)}});
  auto first = std::async(std::launch::async, start_customer_sign_in);
  // The first request must have arrived before the reply is changed; otherwise the second start
  // might not overtake anything.
  ASSERT_TRUE(testing::wait_until([&] { return server.request_count("/oauth/device/code") > 0; }, "the device code is asked for"));
  server.reply("/oauth/device/code", {{200, device_reply(R"("interval":9)")}});
  auto second = start_customer_sign_in();
  ASSERT_TRUE(second);
  auto overtaken = first.get();
  ASSERT_FALSE(overtaken);
  // The first start's own reply was valid. It fails because a newer start took its place while it
  // waited.
  EXPECT_EQ(overtaken.error(), "Sign-in was cancelled");
  EXPECT_EQ(poll_customer_sign_in().value(), false);  // the second start's record is pending
}

TEST_F(DeviceSignIn, SlowDownLengthensTheInterval) {
  server.reply("/oauth/device/code", {{200, device_reply()}});
  ASSERT_TRUE(start_customer_sign_in());
  server.reply("/oauth/token", {{400, R"({"error":"slow_down"})"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(5050));
  // The "slow_down" reply is not an error to the caller; it answers false like a pending one and
  // adds five seconds to the interval, 5 + 5 = 10.
  EXPECT_EQ(poll_customer_sign_in().value(), false);
  // The interval is now 10 seconds: five seconds later no request goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(5050));
  EXPECT_EQ(poll_customer_sign_in().value(), false);
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
}

TEST_F(DeviceSignIn, AnExpiredCodeIsNotPolled) {
  // The code lives for 1 second and the first poll is due after 5, so it expires before any
  // request is allowed.
  server.reply("/oauth/device/code", {{200, device_reply(R"("interval":5)", 1)}});
  ASSERT_TRUE(start_customer_sign_in());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Expiry is checked ahead of the interval; the other way round, this early poll would answer
  // false.
  EXPECT_EQ(poll_customer_sign_in().error(), "Sign-in expired; try again");
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
  EXPECT_EQ(poll_customer_sign_in().error(), "Start TOLV sign-in first");
}

TEST_F(DeviceSignIn, SignOutVoidsAPendingSignIn) {
  server.reply("/oauth/device/code", {{200, device_reply()}});
  ASSERT_TRUE(start_customer_sign_in());
  // No session was granted in this test, yet sign-out succeeds and discards the pending start as
  // well.
  ASSERT_TRUE(sign_out_customer());
  EXPECT_EQ(poll_customer_sign_in().error(), "Start TOLV sign-in first");
}

}  // namespace
}  // namespace tolv::customer_auth
