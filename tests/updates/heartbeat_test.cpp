// The heartbeat to a loopback distributor.
#include <gtest/gtest.h>

#include "updates/distributor_fixture.h"
#include "updates/heartbeat.h"
#include "updates/update_identity.h"

namespace tolv::updates {
namespace {

using testing_support::Distributor;

// Sends heartbeats to a loopback server, then checks what the server recorded and how its answer
// is reported. Success becomes "accepted" and failure its error text, so each case is one string
// comparison. The install id is read back from the data folder after a send, which lets the
// expected body be built from the stored identity.
std::string outcome(const Status<>& sent) { return sent ? "accepted" : sent.error(); }

TEST(Heartbeat, SendsExactlyTheBuildAndInstallIdentity) {
  Distributor distributor;
  const std::string path = "/v1/telemetry/heartbeat";
  distributor.server.serve(path, {200, "{}", {}});
  EXPECT_EQ(outcome(send_update_heartbeat(distributor.environment())), "accepted");
  auto id = load_install_id(distributor.data.path() / "data" / "update-install-id").value();
  auto sent = distributor.server.requests(path).at(0);
  EXPECT_EQ(sent.method, "POST");
  // Compared as text, so an extra member, another order or added spacing fails.
  EXPECT_EQ(sent.body, R"({"app":"tolv-studio","install_id":")" + id +
                           R"(","platform":"linux-x64","version":"1.0.4"})");
  EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/json");
  EXPECT_FALSE(sent.has_header("Authorization"));

  // An empty token counts as no token, so no Authorization header is sent.
  EXPECT_EQ(outcome(send_update_heartbeat(distributor.environment({{"TOLV_GATEWAY_TOKEN", ""}}))), "accepted");
  EXPECT_FALSE(distributor.server.requests(path).at(1).has_header("Authorization"));
  EXPECT_EQ(outcome(send_update_heartbeat(distributor.environment({{"TOLV_GATEWAY_TOKEN", "tok"}}))), "accepted");
  EXPECT_EQ(distributor.server.requests(path).at(2).headers.find("Authorization")->second, "Bearer tok");
}

// Even 204 is a failure, although HTTP counts it as success.
TEST(Heartbeat, OnlyStatus200IsAccepted) {
  Distributor distributor;
  const std::string path = "/v1/telemetry/heartbeat";
  struct Case {
    int status;
    std::string expected;
  } cases[] = {
      {204, "Heartbeat returned HTTP 204 No Content"},
      {302, "Heartbeat returned HTTP 302 Found"},
      {500, "Heartbeat returned HTTP 500 Internal Server Error"},
      {599, "Heartbeat returned HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    // Serving the same path again replaces the previous answer.
    distributor.server.serve(path, {c.status, "", {}});
    EXPECT_EQ(outcome(send_update_heartbeat(distributor.environment())), c.expected);
  }
}

TEST(Heartbeat, GatewayPathAndNoDistributor) {
  Distributor distributor;
  // The fixture's base ends in a slash, yet the request must arrive here without a doubled one.
  distributor.server.serve("/v1/distribution/heartbeat", {200, "", {}});
  EXPECT_EQ(outcome(send_update_heartbeat(distributor.environment({}, "/v1/distribution/"))), "accepted");

  testing::TempDir data;
  UpdateEnvironment unconfigured{testing_support::lookup({}), PublicSite{},
                                 [&]() -> Result<std::filesystem::path> { return data.path() / "data"; }, {}};
  EXPECT_EQ(outcome(send_update_heartbeat(unconfigured)), "Distributor URL is not configured");
  // Refusal comes before the data folder is created.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "data"));
}

}  // namespace
}  // namespace tolv::updates
