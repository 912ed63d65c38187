#pragma once
// MCP over HTTP: each request is a POST to "{base}/mcp"; for the built-in server the main methods
// go to REST-style paths with only their params as body.
#include <memory>
#include <optional>
#include <string>

#include "mcp/transport/mcp_transport.h"
#include "net/http_client.h"

namespace tolv::mcp {

class HttpTransport : public McpTransport {
 public:
  HttpTransport(std::string base_url, bool use_rest_paths)
      : base_url_(std::move(base_url)), use_rest_paths_(use_rest_paths) {}

  Result<JsonRpcResponse, McpError> send_request(JsonRpcRequest request, Deadline deadline) override;
  Status<McpError> send_notification(JsonRpcRequest notification, Deadline deadline) override;
  Status<McpError> connect() override;
  Status<McpError> disconnect() override;
  bool is_connected() const override { return client_.has_value(); }

  const std::string& base_url() const { return base_url_; }
  bool use_rest_paths() const { return use_rest_paths_; }

 private:
  std::string base_url_;
  std::optional<net::HttpClientOptions> client_;  // the HTTP client's settings; present while connected
  bool use_rest_paths_ = false;
};

}  // namespace tolv::mcp
