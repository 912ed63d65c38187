#pragma once
// The AI back-end client: base URL, HTTP client and the shared connection flag.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "account/account_config.h"
#include "concurrency/locked.h"
#include "net/http_client.h"
#include "util/result.h"

namespace tolv {

inline constexpr const char* kDefaultLocalAiUrl = "http://127.0.0.1:9846";
inline constexpr const char* kAiSessionEnded = "TOLV session ended; sign in again";
// Replies of the AI back end are read up to this size (the HTTP client's own bound).
inline constexpr std::size_t kMaxAiReplyBytes = net::kDefaultMaxBodyBytes;
inline constexpr const char* kAiReplyTooLarge = "AI response exceeds the 8 MiB limit";

// One exchange with the back end (health checks, retries and the request) ends within this.
inline constexpr std::chrono::milliseconds kAiRequestLimit{120000};

struct HttpAiBackend {
  std::string base_url;  // without trailing "/"
  std::shared_ptr<const net::HttpClient> client;
  std::shared_ptr<std::atomic<bool>> connected;
  bool managed = false;
  std::chrono::milliseconds limit = kAiRequestLimit;
  // Set on a command's copy by start_ai_exchange: every request of the exchange ends by then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A copy of `bridge` whose requests together end within its limit from now.
HttpAiBackend start_ai_exchange(const HttpAiBackend& bridge);

// A shorter limit for the exchanges of this process (the command host's test setting); at most
// `kAiRequestLimit`.
void shorten_ai_limit(std::chrono::milliseconds limit);

struct AiUrlChoice {
  std::string url;
  bool managed = false;
};

// Accepts a loopback http(s) URL, or the managed gateway over https, without credentials,
// query or fragment.
Result<AiUrlChoice> check_ai_url(const std::string& url_text);

using AiBackendSlot = Mutex<std::optional<HttpAiBackend>>;

// Fills the slot (`AppState::ai_bridge`) on first use; leaves it empty when no acceptable back
// end is set.
void ensure_ai_bridge(AiBackendSlot& slot_holder);

// Health check, up to three tries 500 ms apart for a local back end (all within the exchange's
// deadline); one request through
// `send_ai_request` on every call for the managed gateway.
Status<> connect_ai_backend(HttpAiBackend& bridge);

// Sends one AI request and answers the response, whatever its status. For the managed gateway it
// adds the maker-account bearer token, ends with "TOLV session ended; sign in again" when the
// account session changes before the transfer ends, and marks the token expired after a 401.
// A transport failure answers "AI service connection failed; check your connection and try
// again" — unless `hooks.on_head` had already been called (a streamed body broke off), in which
// case the answer is the HTTP client's own description of the failure, or `kAiReplyTooLarge`
// for a body past `kMaxAiReplyBytes`. The body of a refusal is cut at the client's bound.
Result<net::HttpResponse> send_ai_request(const HttpAiBackend& bridge, net::HttpRequest request,
                                          const net::TransferHooks& hooks = {});

// The message for a managed gateway refusal with this status.
std::string managed_ai_error_text(long status);

// The legacy one-shot message: POST /chat {"content", "context"} → "response".
Result<std::string> send_bridge_message(const HttpAiBackend& bridge, const std::string& message);

}  // namespace tolv
