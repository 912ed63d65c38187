// The HTTP transport against a small MCP server on 127.0.0.1.
#include "mcp/transport/http_transport.h"

#include <gtest/gtest.h>

#include "support/fake_mcp_server.h"
#include "support/hostile_http_server.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
using testing::FakeMcpServer;

// Far off for a peer that answers: the machine may be busy.
Deadline soon() { return std::chrono::steady_clock::now() + 60s; }

// Fixes the id, so that the exact bodies and the ids of replies can be compared with known values.
JsonRpcRequest numbered(const char* method, std::optional<Json> params, int id) {
  JsonRpcRequest request = new_jsonrpc_request(method, std::move(params));
  request.id = Json(id);
  return request;
}

// The second constructor argument turns on the REST form. With it, initialize and tools/list go to
// their own paths and carry bare parameters, while a method without such a path goes to /mcp in
// the full JSON-RPC envelope. The match is by exact case, so "Tools/List" takes the general path.
TEST(HttpTransport, BuiltInServerUsesRestPathsForItsMethodsOnly) {
  FakeMcpServer server;
  HttpTransport transport(server.url(), true);
  ASSERT_TRUE(transport.connect());
  ASSERT_TRUE(transport.send_request(numbered("initialize", Json{{"capabilities", Json::object()}}, 1), soon()));
  ASSERT_TRUE(transport.send_request(numbered("tools/list", std::nullopt, 2), soon()));
  ASSERT_TRUE(transport.send_request(numbered("resources/list", std::nullopt, 3), soon()));
  (void)transport.send_request(numbered("Tools/List", std::nullopt, 4), soon());

  // Exactly four are expected, so connect sends nothing itself. The reply to the fourth was
  // dropped, as just the path it was sent to matters.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/mcp/initialize");
  EXPECT_EQ(requests[0].body, R"({"capabilities":{}})");
  EXPECT_TRUE(requests[0].has_content_type);
  EXPECT_EQ(requests[1].path, "/mcp/tools/list");
  // A request without parameters has nothing to put in a REST body, so it is sent empty and
  // without a content type.
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].has_content_type);
  EXPECT_EQ(requests[2].path, "/mcp");
  EXPECT_EQ(requests[2].body, R"({"id":3,"jsonrpc":"2.0","method":"resources/list"})");
  EXPECT_EQ(requests[3].path, "/mcp");
}

// The counterpart with the REST form off: the same initialize now goes to /mcp and carries id,
// version and method around its parameters.
TEST(HttpTransport, OtherServersPostTheWholeMessage) {
  FakeMcpServer server;
  HttpTransport transport(server.url(), false);
  ASSERT_TRUE(transport.connect());
  auto reply = transport.send_request(numbered("initialize", Json{{"protocolVersion", "x"}}, 1), soon());
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(server.requests().at(0).path, "/mcp");
  EXPECT_EQ(server.requests().at(0).body, R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"x"}})");
  EXPECT_EQ(reply->id, Json(1));
  ASSERT_TRUE(reply->result);
  EXPECT_EQ((*reply->result)["serverInfo"]["name"], "fake-mcp");
}

// Shows how status and body decide between a failed request, a reply with an error and a reply
// with a result. A status outside the success range fails before the body counts, then the body
// must parse as JSON, and then the mere presence of an error member decides.
TEST(HttpTransport, RepliesBecomeResultsOrErrors) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> error_message;  // none: a result
    const char* failure;                        // set: the request fails with this text prefix
  };
  // A string error becomes the message unquoted, while other values are dumped as JSON:
  // {"error":null,"result":{}} is an error whose message is "null", although a result stands
  // beside it. 299 still counts as success, 599 has no standard reason phrase, and the empty body
  // of a 204 fails as JSON.
  const Case cases[] = {
      {200, R"({"error":"tool exploded"})", "tool exploded", nullptr},
      {200, R"({"error":{"code":-32601,"message":"m"},"result":1})", R"({"code":-32601,"message":"m"})", nullptr},
      {200, R"({"error":null,"result":{}})", "null", nullptr},
      {200, R"({"jsonrpc":"2.0","id":9,"result":{"tools":[]}})", std::nullopt, nullptr},
      {200, R"({})", std::nullopt, nullptr},
      {500, R"({"result":{}})", std::nullopt, "Protocol error: HTTP error: 500 Internal Server Error"},
      {299, R"({})", std::nullopt, nullptr},
      {599, R"({})", std::nullopt, "Protocol error: HTTP error: 599 <unknown status code>"},
      {200, "not json", std::nullopt, "Serialization error: "},
      {204, "", std::nullopt, "Serialization error: "},
  };
  // A new server and transport for each row, so no canned reply or connection state carries over.
  for (const auto& c : cases) {
    FakeMcpServer server;
    server.set_raw_reply("tools/call", c.status, c.body);
    HttpTransport transport(server.url(), false);
    ASSERT_TRUE(transport.connect());
    auto reply = transport.send_request(numbered("tools/call", Json::object(), 7), soon());
    if (c.failure) {
      ASSERT_FALSE(reply) << c.body;
      // rfind with position 0 can match at the very start alone, so this is a prefix check. The
      // rest of a parser's message is left open.
      EXPECT_EQ(reply.error().text().rfind(c.failure, 0), 0u) << reply.error().text();
      continue;
    }
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().text();
    // The id is the one sent, not the one received: a body in the table says 9 and the reply still
    // carries 7.
    EXPECT_EQ(reply->id, Json(7));
    if (c.error_message) {
      ASSERT_TRUE(reply->error) << c.body;
      // The code is fixed at JSON-RPC's internal error. A code sent by the server, such as the
      // -32601 in the table, survives just inside the message text.
      EXPECT_EQ(reply->error->code, -32603);
      EXPECT_EQ(reply->error->message, *c.error_message);
      EXPECT_FALSE(reply->result);
    } else {
      EXPECT_FALSE(reply->error);
      // The whole parsed body is the result. An envelope is not unwrapped: for the row with
      // "result":{"tools":[]} the jsonrpc and id members are part of the expected value too.
      EXPECT_EQ(reply->result, Json::parse(c.body)) << c.body;
    }
  }
}

// Connecting is a matter of local state: requests are refused before connect and after disconnect,
// and both calls may be repeated. A notification reports success in either state but sends
// nothing, which the empty request list at the end proves.
TEST(HttpTransport, NeedsConnectButNotificationsNeverTravel) {
  FakeMcpServer server;
  HttpTransport transport(server.url(), false);
  EXPECT_FALSE(transport.is_connected());
  auto before = transport.send_request(numbered("tools/list", std::nullopt, 1), soon());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "Connection error: Not connected");
  EXPECT_TRUE(transport.send_notification(new_jsonrpc_request("notifications/initialized", std::nullopt), soon()));
  ASSERT_TRUE(transport.connect());
  EXPECT_TRUE(transport.connect());
  EXPECT_TRUE(transport.send_notification(new_jsonrpc_request("notifications/initialized", std::nullopt), soon()));
  ASSERT_TRUE(transport.disconnect());
  ASSERT_TRUE(transport.disconnect());
  EXPECT_FALSE(transport.send_request(numbered("tools/list", std::nullopt, 2), soon()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTransport, UnreachableServerConnectsAndFailsAtTheRequest) {
  int port = 0;
  {
    // Borrows a port and gives it back when the block ends, leaving an address where nothing is
    // expected to listen.
    FakeMcpServer gone;
    port = gone.port();
  }
  HttpTransport transport("http://127.0.0.1:" + std::to_string(port), false);
  // Succeeds although the server is gone, because connect does not contact it. The fault first
  // shows at the request, as a Connection error.
  ASSERT_TRUE(transport.connect());
  EXPECT_TRUE(transport.is_connected());
  auto reply = transport.send_request(numbered("tools/list", std::nullopt, 1), soon());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, McpError::Kind::Connection);
}

TEST(HttpTransport, SlowReplyPastTheDeadlineTimesOut) {
  FakeMcpServer server;
  server.set_delay("tools/list", 1500ms);
  HttpTransport transport(server.url(), false);
  ASSERT_TRUE(transport.connect());
  // The deadline comes 200 ms from now and the reply after 1500 ms, so the wait has to end at the
  // deadline.
  auto reply = transport.send_request(numbered("tools/list", std::nullopt, 1), std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "MCP operation timed out");
}

// An endless or redirected reply ends in a short error, in little memory and by its size, long
// before the request's time limit (an unbounded read would end there, as a time-out); a redirect
// to another origin reaches nobody there.
TEST(HttpTransport, HostileRepliesAreBounded) {
  testing::HostileHttpServer peer;
  testing::HostileHttpServer foreign;
  testing::HostileHttpServer::Answer endless;
  // Sent in big pieces: tiny ones cost the busy machine a wake-up each and can fall under the
  // transfer's speed floor before the size bound is reached.
  for (int i = 0; i < 1024; ++i) endless.piece += R"({"content":[{"type":"text","text":"more and more"}]},)";
  // With the REST form on, tools/call goes to its own path and resources/list to /mcp, so one peer
  // can serve both hostile replies. A piece is 53 characters repeated 1024 times, or 54272 bytes,
  // so about 310 pieces pass the 16 MiB limit.
  peer.answer("/mcp/tools/call", endless);
  peer.redirect("/mcp", foreign.origin() + "/mcp");
  HttpTransport transport(peer.origin(), true);
  ASSERT_TRUE(transport.connect());

  // The peak is reset right before the transfer and read once as a base, so memory used earlier in
  // the process does not count against the check below.
  testing::reset_peak_resident();
  const auto before = testing::peak_resident_bytes();
  // A machine too busy to move the bytes can trip the transfer's speed floor before the size
  // bound: that attempt is made again.
  auto called = transport.send_request(numbered("tools/call", Json{{"name", "x"}}, 1), soon());
  // Makes at most two further attempts, and just for the speed-floor message. A different failure,
  // or a success, leaves the loop at once and is judged below.
  for (int attempt = 1; attempt < 3 && !called && called.error().message.starts_with("Operation too slow"); ++attempt) {
    called = transport.send_request(numbered("tools/call", Json{{"name", "x"}}, 1), soon());
  }
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().kind, McpError::Kind::Protocol);
  EXPECT_EQ(called.error().message, "MCP server response exceeds the 16 MiB limit");
  // Leaves room above the 16 MiB that may be held, for copies and buffers, yet an unbounded read
  // would soon pass it.
  EXPECT_LT(testing::peak_resident_bytes() - before, 100u * 1024 * 1024);

  auto redirected = transport.send_request(numbered("resources/list", std::nullopt, 2), soon());
  ASSERT_FALSE(redirected);
  // Failing is not enough: the count shows that the request did not reach the other origin at all.
  EXPECT_EQ(foreign.hits("/mcp"), 0);
}

}  // namespace
}  // namespace tolv::mcp
