// The AI back-end client against a loopback back end of the test's own.
#include "ai/http_ai_backend.h"

#include <gtest/gtest.h>

#include "support/fake_ai_server.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

// Checks which back-end addresses are accepted, how a bridge becomes connected and how the older
// /chat message is read. A local bridge starts with its connected flag false, and
// send_bridge_message refuses to send until that flag is true. Tests either call
// connect_ai_backend, which polls the server's health and sets the flag, or store true themselves
// when the health check is not the subject. Log text is captured globally, so tests that read it
// clear it first.
HttpAiBackend local_bridge(const std::string& url) {
  return HttpAiBackend{url, std::make_shared<const net::HttpClient>(net::HttpClientOptions{false, std::chrono::seconds(5), {}}),
                      std::make_shared<std::atomic<bool>>(false), false};
}

TEST(HttpAiBackend, AcceptsOnlyLoopbackOrTheManagedGateway) {
  struct Case {
    const char* url;
    bool accepted;
    bool managed;
  };
  const Case cases[] = {
      {"http://localhost:9846/", true, false},
      {"http://LOCALHOST:9846", true, false},
      {"http://127.1.2.3:8000/api", true, false},
      {"http://[::1]:9846", true, false},
      {"https://127.0.0.1:9846", true, false},
      {"https://ai.tolv.studio/", true, true},
      {"https://ai.tolv.studio:443", true, true},
      {"https://AI.Tolv.Studio/", true, true},
      {"http://192.168.1.5:9846", false, false},
      {"https://10.0.0.1/", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"http://user@127.0.0.1:9846", false, false},
      {"http://127.0.0.1:9846/?", false, false},
      {"http://127.0.0.1:9846/?a=b", false, false},
      {"http://127.0.0.1:9846/#top", false, false},
      {"http://127.0.0.1.example.org/", false, false},
      {"http://ai.tolv.studio/", false, false},
      {"https://ai.tolv.studio/v1", false, false},
      {"https://ai.tolv.studio:8443/", false, false},
      {"https://ai.tolv.studio/?q", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto choice = check_ai_url(c.url);
    EXPECT_EQ(static_cast<bool>(choice), c.accepted) << c.url;
    // The managed flag exists only on an accepted choice, so the value in the refused rows is not
    // looked at.
    if (choice) EXPECT_EQ(choice->managed, c.managed) << c.url;
  }
}

TEST(HttpAiBackend, HealthCheckTriesThreeTimesThenConnects) {
  testing::FakeAiServer server;
  // Only two failures are queued, so the third request gets the server's normal healthy reply.
  server.queue_health_statuses({503, 503});
  auto bridge = local_bridge(server.url());
  testing::clear_captured_log();
  ASSERT_TRUE(connect_ai_backend(bridge));
  EXPECT_TRUE(bridge.connected->load());
  EXPECT_EQ(server.health_requests(), 3);
  EXPECT_TRUE(testing::log_contains("Health check returned status: 503 Service Unavailable"));
  // Attempts are numbered from zero in the log: attempts 0 and 1 get 503 and attempt 2 connects,
  // which makes three requests.
  EXPECT_TRUE(testing::log_contains("Tolv AI Backend connected on attempt 2"));

  ASSERT_TRUE(connect_ai_backend(bridge));  // a connected local bridge is not checked again
  EXPECT_EQ(server.health_requests(), 3);
}

TEST(HttpAiBackend, HealthCheckGivesUpAfterThreeFailures) {
  testing::FakeAiServer server;
  // This status stays in force for every health request, unlike the queued ones above that run
  // out. All three tries therefore fail and the flag must remain false.
  server.set_health_status(500);
  auto bridge = local_bridge(server.url() + "/");
  bridge.base_url = server.url();
  auto outcome = connect_ai_backend(bridge);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Tolv AI Backend is not responding at " + server.url() + ". Please ensure it is running.");
  EXPECT_EQ(server.health_requests(), 3);
  EXPECT_FALSE(bridge.connected->load());
}

TEST(HttpAiBackend, LegacyMessageReadsOnlyTheResponseText) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string answer;
  };
  // A missing response, one that is not a string and a body that is not an object all give the
  // same fallback text, yet an empty string is kept as the answer. The status is not consulted, so
  // the 500 row still succeeds. Only a body that is not JSON fails, and there the answer field
  // holds the start of the error.
  const Case cases[] = {
      {200, R"({"response":"hi","other":1})", true, "hi"},
      {200, R"({"response":""})", true, ""},
      {200, R"({"reply":"hi"})", true, "No response from AI"},
      {200, R"({"response":5})", true, "No response from AI"},
      {200, R"(["response"])", true, "No response from AI"},
      {500, R"({"response":"despite the status"})", true, "despite the status"},
      {200, "not json", false, "Failed to parse response: "},
  };
  testing::FakeAiServer server;
  auto bridge = local_bridge(server.url());
  // This call comes before the connection on purpose, as the same bridge is used for the whole
  // table afterwards.
  EXPECT_EQ(send_bridge_message(bridge, "x").error(),
            "Tolv AI Backend is not connected. Please ensure the AI server is running.");
  ASSERT_TRUE(connect_ai_backend(bridge));
  for (const auto& c : cases) {
    server.set_chat_reply(c.status, c.body);
    auto reply = send_bridge_message(bridge, "hello");
    ASSERT_EQ(static_cast<bool>(reply), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(reply.value(), c.answer) << c.body;
    } else {
      EXPECT_EQ(reply.error().rfind(c.answer, 0), 0u) << reply.error();
    }
  }
  // The comparison is between JSON values, so member order does not matter. The context is sent as
  // an empty object and is not left out.
  EXPECT_EQ(server.chat_requests().back(), (Json{{"content", "hello"}, {"context", Json::object()}}));
}

TEST(HttpAiBackend, LegacyMessageWithABodyBrokenOffIsUnreadable) {
  testing::FakeAiServer server;
  auto bridge = local_bridge(server.url());
  bridge.connected->store(true);
  server.set_chat_reply(200, R"({"response":"hi"})", true);
  auto reply = send_bridge_message(bridge, "hello");
  ASSERT_FALSE(reply);
  // A head with status 200 did arrive, so the loss of the body counts as a parse failure and not
  // as "Request failed", which is kept for the transport.
  EXPECT_EQ(reply.error().rfind("Failed to parse response: ", 0), 0u) << reply.error();
}

TEST(HttpAiBackend, LegacyMessageReportsTheTransportFailureWithItsUrl) {
  int port;
  {
    // The server lives only inside this block. Once it is gone its port has no listener, which
    // gives a refused connection on a port known to have been usable.
    testing::FakeAiServer closed;
    port = closed.port();
  }
  auto bridge = local_bridge("http://127.0.0.1:" + std::to_string(port));
  // No health check could succeed against the closed port, so the flag is set by hand to get past
  // the connection check.
  bridge.connected->store(true);
  testing::clear_captured_log();
  auto reply = send_bridge_message(bridge, "hello");
  ASSERT_FALSE(reply);
  const std::string url = bridge.base_url + "/chat";
  EXPECT_EQ(reply.error().rfind("Request failed: ", 0), 0u) << reply.error();
  // The transport's own wording sits between the prefix and the URL, so the two ends are checked
  // separately.
  EXPECT_NE(reply.error().find(" (url: " + url + ")"), std::string::npos) << reply.error();
  EXPECT_TRUE(testing::log_contains("Sending chat request to: " + url));
}

TEST(HttpAiBackend, ManagedGatewayNeedsTheMakerAccount) {
  // The connected flag is already true, which would let a local bridge skip the health check and
  // send. Here both calls still stop at the account message, so the account is checked regardless
  // of that flag.
  HttpAiBackend bridge{"https://ai.tolv.studio", std::make_shared<const net::HttpClient>(),
                      std::make_shared<std::atomic<bool>>(true), true};
  auto health = connect_ai_backend(bridge);
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error(), "Sign in to your TOLV account to use managed AI");
  EXPECT_EQ(send_bridge_message(bridge, "x").error(), "Sign in to your TOLV account to use managed AI");
}

}  // namespace
}  // namespace tolv
