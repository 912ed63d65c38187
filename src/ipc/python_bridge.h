#pragma once
// The AI back-end client: base URL, HTTP client and the shared connection flag.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "util/result.h"

namespace tolv {

struct AppState;

inline constexpr const char* kDefaultLocalAiUrl = "http://127.0.0.1:9846";
// The maker's managed AI gateway (an HTTPS origin without path or port).
inline constexpr const char* kManagedGatewayOrigin = "https://ai.tolv.studio";

struct PythonBridge {
  std::string base_url;  // without trailing "/"
  std::shared_ptr<const net::HttpClient> client;
  std::shared_ptr<std::atomic<bool>> connected;
  bool managed = false;
};

struct AiUrlChoice {
  std::string url;
  bool managed = false;
};

// Accepts a loopback http(s) URL, or the managed gateway over https, without credentials,
// query or fragment.
Result<AiUrlChoice> check_ai_url(const std::string& url_text);

// Fills the `ai_bridge` slot on first use; leaves it empty when no acceptable back end is set.
void ensure_ai_bridge(AppState& state);

// Health check, up to three tries 500 ms apart for a local back end.
Status<> connect_ai_backend(PythonBridge& bridge);

// The legacy one-shot message: POST /chat {"content", "context"} → "response".
Result<std::string> send_bridge_message(const PythonBridge& bridge, const std::string& message);

}  // namespace tolv
