// The account commands through the command host, against a fake issuer and gateway.
#include <gtest/gtest.h>

#include <thread>

#include "account/account_config.h"
#include "account/account_fixture.h"
#include "account/stored_session.h"
#include "support/command_host_client.h"
#include "support/fake_account_server.h"

namespace tolv {
namespace {

using testing::CommandHostClient;

// Drives the account commands through a command host client, with one fake server standing in for
// both the account service and the managed gateway. The first test follows a single session from
// signed out through device sign-in, account and gateway calls to sign-out, so each step relies on
// the state the step before it left. The second test only starts sign-ins and checks which
// verification pages a configured issuer may name. Stored sessions are deleted around each test,
// so none carries over.
class CustomerAuthCommands : public ::testing::Test {
 protected:
  // A failed deletion is fatal here, so the test body does not run against a leftover session.
  void SetUp() override { ASSERT_TRUE(customer_auth::delete_account_session()); }
  void TearDown() override { (void)customer_auth::delete_account_session(); }

  CommandHostClient host() {
    return CommandHostClient({{"TOLV_HOST_ACCOUNT_SERVICE", server.url()},
                              {"TOLV_HOST_MANAGED_GATEWAY", server.url()},
                              {"TOLV_ACCOUNT_ISSUER", std::nullopt},
                              {"TOLV_ACCOUNT_CLIENT_ID", std::nullopt},
                              {"TOLV_AI_URL", std::nullopt}});
  }

  // Members are destroyed in reverse order, so the turn is held from before the server exists
  // until after it is gone, and both session deletions happen inside it.
  testing::SessionEntryTurn turn;
  testing::FakeAccountServer server;
};

TEST_F(CustomerAuthCommands, SignInStatusAccountAndSignOut) {
  auto client = host();
  EXPECT_EQ(client.call("customer_session_status")["ok"].dump(),
            R"({"state":"signed_out","expires_at":null,"renewable":false})");
  EXPECT_EQ(client.call("poll_customer_sign_in")["error"], "Start TOLV sign-in first");

  server.reply("/oauth/device/code", {{200, R"({"device_code":"dc","user_code":"WXYZ","verification_uri":"https://signin.tolv.studio/device","expires_in":300})"}});
  Json prompt = client.call("start_customer_sign_in");
  // The reply names no interval, so the prompt reports the default of 5 seconds.
  EXPECT_EQ(prompt["ok"].dump(), R"({"user_code":"WXYZ","verification_uri":"https://signin.tolv.studio/device","interval":5,"expires_in":300})");
  EXPECT_EQ(client.call("poll_customer_sign_in")["ok"], false);

  server.reply("/oauth/token", {{200, testing::token_reply("host-access", 3600, "host-refresh")}});
  // The wait runs 50 ms past the five-second interval; an earlier poll would answer false again,
  // as the one above did.
  std::this_thread::sleep_for(std::chrono::milliseconds(5050));
  EXPECT_EQ(client.call("poll_customer_sign_in")["ok"], true);
  Json status = client.call("customer_session_status")["ok"];
  EXPECT_EQ(status["state"], "signed_in");
  EXPECT_EQ(status["renewable"], true);

  server.reply("/v1/customer/account", {{200, R"({"plan":"team"})"}});
  EXPECT_EQ(client.call("customer_account_status")["ok"].dump(), R"({"plan":"team"})");
  EXPECT_EQ(server.requests("/v1/customer/account").at(0).authorization, "Bearer host-access");

  // The managed gateway is the AI back end when no local one is set.
  server.reply("/v1/customer/health", {{200, "{}"}});
  EXPECT_EQ(client.call("check_ai_backend")["ok"], true);
  EXPECT_EQ(server.requests("/v1/customer/health").at(0).authorization, "Bearer host-access");

  server.reply("/oauth/revoke", {{200, ""}});
  EXPECT_TRUE(client.call("sign_out_customer")["ok"].is_null());
  // Revocation sends the refresh token, not the access token used as bearer above.
  EXPECT_EQ(server.requests("/oauth/revoke").at(0).form.find("token")->second, "host-refresh");
  EXPECT_EQ(client.call("customer_session_status")["ok"]["state"], "signed_out");
  EXPECT_EQ(client.call("check_ai_backend")["ok"], false);
  EXPECT_TRUE(client.call("cancel_customer_sign_in")["ok"].is_null());
}

// Origins compare scheme and host without regard to letter case, and a default port as none.
TEST_F(CustomerAuthCommands, VerificationPageOnTheIssuerInAnotherSpelling) {
  CommandHostClient client({{"TOLV_HOST_ACCOUNT_SERVICE", server.url()},
                            {"TOLV_ACCOUNT_ISSUER", "https://Issuer.Example/"},
                            {"TOLV_ACCOUNT_CLIENT_ID", std::nullopt}});
  // Port 443 is the https default, so it still matches the issuer, while 8443 does not. The last
  // host merely begins with the issuer's name, which a prefix comparison would let through.
  const std::pair<std::string, bool> cases[] = {
      {"https://issuer.example/activate", true},
      {"HTTPS://ISSUER.EXAMPLE:443/activate", true},
      {"https://issuer.example:8443/activate", false},
      {"https://issuer.example.evil/activate", false},
  };
  for (const auto& [page, accepted] : cases) {
    server.reply("/oauth/device/code", {{200, R"({"device_code":"dc","user_code":"WXYZ","verification_uri":")" + page +
                                                  R"(","expires_in":300})"}});
    Json prompt = client.call("start_customer_sign_in");
    if (accepted) {
      // The page comes back exactly as the issuer spelled it, capitals and port included.
      EXPECT_EQ(prompt["ok"]["verification_uri"], page) << prompt.dump();
    } else {
      EXPECT_EQ(prompt["error"], "Invalid account verification response") << page;
    }
  }
  EXPECT_TRUE(client.call("cancel_customer_sign_in")["ok"].is_null());
}

}  // namespace
}  // namespace tolv
