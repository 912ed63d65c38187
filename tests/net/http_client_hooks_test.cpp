// Transfer hooks of the HTTP client against a loopback server: the response head, redirects,
// abandoning a transfer and the per-request time limit.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_client.h"
#include "support/bounded_wait.h"

namespace tolv::net {
namespace {

// The constructor returns only once the server is running, so a test may send its first request at
// once. The server lives for one test and listens on whatever free port the system gave it.
class HookServer {
 public:
  HookServer() {
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/target");
    });
    server_.Get("/target", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("X-Kind", "target");
      response.set_content("done", "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::milliseconds(6000));
      response.set_content("late", "text/plain");
    });
    // Binding is done here, before the listening thread starts, so the port is known to url()
    // without any exchange between the two threads.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_or_throw([&] { return server_.is_running(); }, "the test server listens");
  }
  // The stop has to come first: it makes the listening call return, and the join waits for exactly
  // that.
  ~HookServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClientHooks, HeadComesOnceForTheFinalResponse) {
  HookServer server;
  for (bool follow : {true, false}) {
    std::vector<long> heads;
    std::string body;
    TransferHooks hooks;
    hooks.on_head = [&](const HttpResponse& head) { heads.push_back(head.status); };
    hooks.on_chunk = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    auto response = HttpClient(HttpClientOptions{follow, std::chrono::seconds(5), {}}).send_with({"GET", server.url("/moved"), {}, {}}, hooks);
    ASSERT_TRUE(response) << response.error();
    // Comparing the whole list checks the count as well as the status. With follow on, a head
    // reported for the redirect too would give {302, 200} and fail; with follow off the 302 is
    // itself the final response.
    EXPECT_EQ(heads, std::vector<long>{follow ? 200L : 302L}) << follow;
    if (follow) EXPECT_EQ(body, "done");
  }
}

TEST(HttpClientHooks, AbandonAndRequestLimitEndTheTransferEarly) {
  HookServer server;
  auto started = std::chrono::steady_clock::now();
  TransferHooks hooks;
  hooks.should_abandon = [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(200); };
  HttpClient client(HttpClientOptions{false, std::chrono::seconds(10), {}});
  // The slow answer comes within the client's 10 s (see below): a failure is the abandonment's.
  EXPECT_FALSE(client.send_with({"GET", server.url("/slow"), {}, {}}, hooks));

  // The same client is used again after the abandoned transfer. Its own limit is 10 s and the
  // answer takes 6 s, so only the 300 ms set on this request can end it early.
  HttpRequest limited{"GET", server.url("/slow"), {}, {}};
  limited.timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(client.send(limited));
  // Without either, the slow answer arrives.
  auto whole = client.send({"GET", server.url("/slow"), {}, {}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "late");
}

}  // namespace
}  // namespace tolv::net
