// Suites: McpRecords, JsonRpcMessages, McpErrors
// Reading and writing the MCP records and JSON-RPC messages, and the error texts.
#include "mcp/client/mcp_types.h"

#include <gtest/gtest.h>

#include "mcp/client/jsonrpc.h"
#include "mcp/client/mcp_error.h"

namespace tolv::mcp {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The readers return either a record or an error text. The texts are compared whole, so rewording
// a message, or changing which fault is found first, fails here.
TEST(McpRecords, ReadingFailuresNameTheFault) {
  struct Case {
    const char* what;
    // The readers return different record types. Wrapping each one to yield just its error text
    // lets a single table drive them all.
    std::function<std::string(const Json&)> read;
    const char* json;
    const char* message;
  };
  // Success becomes an empty string. No row expects an empty message, so a reader that wrongly
  // accepts its input also fails its row.
  auto tool_list = [](const Json& v) { auto r = read_list_tools_result(v); return r ? std::string() : r.error(); };
  auto init = [](const Json& v) { auto r = read_initialize_response(v); return r ? std::string() : r.error(); };
  auto impl = [](const Json& v) { auto r = read_implementation(v); return r ? std::string() : r.error(); };
  auto caps = [](const Json& v) { auto r = read_server_capabilities(v); return r ? std::string() : r.error(); };
  auto result = [](const Json& v) { auto r = read_tool_result(v); return r ? std::string() : r.error(); };
  auto resource = [](const Json& v) { auto r = read_resource_record(v); return r ? std::string() : r.error(); };
  auto response = [](const Json& v) { auto r = read_jsonrpc_response(v); return r ? std::string() : r.error(); };
  // An absent field and a null one are different faults: the first is "missing field", the second
  // "invalid type: null". Records may also come as arrays by position, where Implementation takes
  // exactly two elements. The numeric rows lie outside their types: 256 is one more than a u8
  // holds, and 4294967296 is 2 to the 32nd, beyond i32.
  const Case cases[] = {
      {"tool without description", tool_list,
       R"({"tools":[{"name":"a","description":"x","inputSchema":{}},{"name":"b","inputSchema":{}}]})",
       "missing field `description`"},
      {"null description", tool_list, R"({"tools":[{"name":"b","description":null,"inputSchema":{}}]})",
       "invalid type: null, expected a string"},
      {"tool without schema", tool_list, R"({"tools":[{"name":"b","description":"d"}]})", "missing field `inputSchema`"},
      {"null capabilities", init, R"({"protocolVersion":"1","capabilities":null,"serverInfo":{"name":"s","version":"1"}})",
       "invalid type: null, expected struct ServerCapabilities"},
      {"no serverInfo", init, R"({"protocolVersion":"1","capabilities":{}})", "missing field `serverInfo`"},
      {"serverInfo without version", impl, R"({"name":"srv"})", "missing field `version`"},
      {"short positional form", impl, R"(["srv"])", "invalid length 1, expected struct Implementation with 2 elements"},
      {"long positional form", impl, R"(["srv","1","x"])", "invalid length 3, expected fewer elements in array"},
      {"null flag", caps, R"({"resources":{"listChanged":null}})", "invalid type: null, expected a boolean"},
      {"image spelled mimeType", result, R"({"content":[{"type":"image","data":"AA==","mimeType":"image/png"}]})",
       "missing field `mime_type`"},
      {"unknown content type", result, R"({"content":[{"type":"resource"}]})",
       "unknown variant `resource`, expected `text` or `image`"},
      {"blob as string", resource, R"({"uri":"u","mimeType":"t","blob":"aGk="})",
       "invalid type: string \"aGk=\", expected a sequence"},
      {"blob byte too large", resource, R"({"uri":"u","mimeType":"t","blob":[256]})",
       "invalid value: integer `256`, expected u8"},
      {"resource without uri or type", resource, R"({"contents":[]})", "missing field `uri`"},
      {"error code out of range", response, R"({"jsonrpc":"2.0","error":{"code":4294967296,"message":"m"}})",
       "invalid value: integer `4294967296`, expected i32"},
      {"fractional error code", response, R"({"jsonrpc":"2.0","error":{"code":1.5,"message":"m"}})",
       "invalid type: floating point `1.5`, expected i32"},
      {"error without code", response, R"({"jsonrpc":"2.0","error":{}})", "missing field `code`"},
  };
  // The label in `what` tells which row failed, since several rows share one reader.
  for (const auto& c : cases) EXPECT_EQ(c.read(parse(c.json)), c.message) << c.what;
}

// What is written is a normal form of what was read. Unknown keys such as "experimental"
// disappear, and a null capability counts as undeclared. A declared one gets its missing flags as
// false, so "tools":{} becomes "tools":{"listChanged":false}. In the array form the position picks
// the capability: index 3 is tools, and its own [true] sets listChanged.
TEST(McpRecords, CapabilitiesAreWrittenBackAsDeclared) {
  struct Case {
    const char* read;
    const char* written;
  };
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"experimental":{"x":1},"tools":{}})", R"({"tools":{"listChanged":false}})"},
      {R"({"prompts":null,"logging":{}})", R"({"logging":{}})"},
      {R"({"resources":{"subscribe":true},"prompts":{"listChanged":true}})",
       R"({"prompts":{"listChanged":true},"resources":{"subscribe":true,"listChanged":false}})"},
      {R"([null,null,null,[true]])", R"({"tools":{"listChanged":true}})"},
  };
  for (const auto& c : cases) {
    auto capabilities = read_server_capabilities(parse(c.read));
    ASSERT_TRUE(capabilities) << c.read << ": " << capabilities.error();
    // Comparing the dumped text pins the key order as well: prompts come out before resources even
    // where the input had them the other way round.
    EXPECT_EQ(to_json_value(*capabilities).dump(), c.written) << c.read;
  }
}

// Null is not treated alike everywhere. A null inputSchema is a value and is written back, while a
// null annotation title, or a null text in a resource, is dropped. Unknown keys such as "extra"
// are dropped too.
TEST(McpRecords, ToolsAndResourcesRoundTrip) {
  auto tools = read_list_tools_result(parse(
      R"({"tools":[{"name":"t","description":"d","inputSchema":null,"extra":1,"annotations":{"readOnlyHint":true,"title":null}},
                   {"name":"u","description":"e","inputSchema":{"type":"object"},"annotations":{}}]})"));
  ASSERT_TRUE(tools) << tools.error();
  // This has to stop the test on a mismatch, because the next checks index both tools.
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ(to_json_value((*tools)[0]).dump(),
            R"({"name":"t","description":"d","inputSchema":null,"annotations":{"readOnlyHint":true}})");
  // Empty annotations stay as {}, so a tool that declared them can be told from one that did not.
  EXPECT_EQ(to_json_value((*tools)[1]).dump(),
            R"({"name":"u","description":"e","inputSchema":{"type":"object"},"annotations":{}})");

  // The input keys are shuffled on purpose: the writer sets its own order. The blob stays an array
  // of byte numbers in both directions.
  auto resource = read_resource_record(parse(R"({"size":2,"blob":[104,105],"mimeType":"a/b","uri":"mem://x","text":null})"));
  ASSERT_TRUE(resource) << resource.error();
  EXPECT_EQ(to_json_value(*resource).dump(), R"({"uri":"mem://x","mimeType":"a/b","blob":[104,105],"size":2})");

  // Image content spells its key mime_type, whereas a resource uses mimeType. A result that leaves
  // out isError is written with false.
  auto result = read_tool_result(parse(R"({"content":[{"type":"image","data":"AA==","mime_type":"image/png"}]})"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(to_json_value(*result).dump(),
            R"({"content":[{"type":"image","data":"AA==","mime_type":"image/png"}],"isError":false})");
}

// A reply with neither result nor error is still read successfully, so a caller has to handle both
// being empty. The version string is kept as received and "1.0" is not refused here.
TEST(McpRecords, RepliesTreatNullAsAbsentAndKeepTheirVersion) {
  auto reply = read_jsonrpc_response(parse(R"({"jsonrpc":"1.0","id":3,"result":null,"error":null})"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->jsonrpc, "1.0");
  EXPECT_FALSE(reply->result);
  EXPECT_FALSE(reply->error);
  auto failed = read_jsonrpc_response(parse(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"nope"}})"));
  // Both the read and the optional error are checked before the lines below dereference them.
  ASSERT_TRUE(failed && failed->error);
  EXPECT_EQ(failed->error->code, -32601);
  EXPECT_EQ(failed->error->message, "nope");
  EXPECT_FALSE(failed->error->data);
}

// The direct form writes jsonrpc, id, method in that order. The value form has its keys sorted, so
// id comes before jsonrpc.
TEST(JsonRpcMessages, DirectAndValueForms) {
  JsonRpcRequest list = new_jsonrpc_request("tools/list", std::nullopt);
  list.id = Json(3);
  EXPECT_EQ(request_direct_text(list), R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  JsonRpcRequest notification = new_jsonrpc_request("notifications/initialized", std::nullopt);
  // A request without an id is a notification in JSON-RPC. The key must vanish altogether rather
  // than be sent as null, or a server could take it for a request.
  notification.id.reset();
  EXPECT_EQ(request_direct_text(notification), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  Json params = Json::object();
  params["name"] = "t";
  params["arguments"] = parse(R"({"z":1,"a":{"y":2,"b":3}})");
  // Sorting reaches nested objects: the arguments go in as z, a and come out as a, z, and inside a
  // the keys y, b become b, y. The id was not set here, so the 1 in the text is what
  // new_jsonrpc_request fills in.
  JsonRpcRequest call = new_jsonrpc_request("tools/call", with_sorted_keys(params));
  EXPECT_EQ(request_value_form(call).dump(),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":{"b":3,"y":2},"z":1},"name":"t"}})");
}

// The factory picks the prefix and the detail follows it. Tool and resource errors also quote the
// name or URI, while the last two kinds carry no detail. Connection tests compare these same texts
// through outcomes, logs and last_error.
TEST(McpErrors, DisplayTexts) {
  EXPECT_EQ(McpError::connection("refused").text(), "Connection error: refused");
  EXPECT_EQ(McpError::protocol("Empty response").text(), "Protocol error: Empty response");
  EXPECT_EQ(McpError::tool("search", "Tool not found").text(), "Tool 'search' error: Tool not found");
  EXPECT_EQ(McpError::resource("mem://a", "gone").text(), "Resource 'mem://a' error: gone");
  EXPECT_EQ(McpError::serialization("missing field `uri`").text(), "Serialization error: missing field `uri`");
  EXPECT_EQ(McpError::not_initialized().text(), "MCP client not initialized");
  EXPECT_EQ(McpError::timeout().text(), "MCP operation timed out");
}

}  // namespace
}  // namespace tolv::mcp
