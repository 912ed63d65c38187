#pragma once
// A small HTTP client over libcurl: one request at a time per call, safe to share between threads.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tolv::net {

// What one reply may bring. A 2xx body past its client's `max_body_bytes` ends the transfer
// with a `TooLarge` failure; the body of any other status is kept up to `kMaxErrorBodyBytes`
// and the rest is not read (the reply still counts, cut short); headers past `kMaxHeaderBytes`
// end the transfer as well.
inline constexpr std::size_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
// Redirects are followed only to the URL's own origin, and at most this many times.
inline constexpr long kMaxRedirects = 5;

// A transfer slower than `bytes_per_second` over a whole `period` is abandoned (a `Timeout`).
struct SpeedFloor {
  long bytes_per_second = 0;
  std::chrono::seconds period{0};
};

// Every client's bounds unless it sets others: reaching the server, and the floor under which a
// transfer (waiting for the reply included) is abandoned.
inline constexpr std::chrono::milliseconds kDefaultConnectLimit{10000};
inline constexpr SpeedFloor kDefaultSpeedFloor{1024, std::chrono::seconds(15)};

struct HttpClientOptions {
  // Only within the request's origin, at most `kMaxRedirects` times; others end the transfer.
  bool follow_redirects = true;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout = kDefaultConnectLimit;
  // No "Accept" header unless the request sets one (libcurl otherwise sends "Accept: */*").
  bool omit_default_accept = false;
  // No proxy at all, neither a configured one nor one from the environment.
  bool no_proxy = false;
  // The most bytes of a 2xx body, kept or handed to `on_chunk`.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  std::optional<SpeedFloor> speed_floor = kDefaultSpeedFloor;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A total time limit for this request, in place of the client's.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;

  // Whether a header of this name is set, in any letter case.
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  bool success() const { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const;
};

// Called with each piece of the body as it arrives; return false to stop the transfer.
using BodyChunkHandler = std::function<bool(std::string_view chunk)>;

// Optional hooks of one transfer.
struct TransferHooks {
  // Status and headers of the final response, before any of its body.
  std::function<void(const HttpResponse& head)> on_head;
  // Body pieces, in place of `HttpResponse::body`; return false to stop the transfer.
  BodyChunkHandler on_chunk;
  // Asked at least every 250 ms while the transfer runs; true abandons it (an error).
  std::function<bool()> should_abandon;
};

// Why a transfer delivered no response.
struct TransferFailure {
  enum class Kind {
    Timeout,  // the total or the connect time limit, or an I/O wait that timed out
    Connect,  // the server could not be reached (name lookup or connection)
    Build,    // the request could not be built (a malformed URL, for example)
    TooLarge,  // the body or the headers passed their bound
    Redirect,  // a redirect to another origin, or too many of them
    Other,
  };
  Kind kind = Kind::Other;
  std::string detail;  // libcurl's description
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // The whole response, any status; an error text when the transfer itself failed.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // Streams the body to `on_chunk`; the returned response has an empty body.
  Result<HttpResponse> send_streaming(const HttpRequest& request, const BodyChunkHandler& on_chunk) const;
  Result<HttpResponse> send_with(const HttpRequest& request, const TransferHooks& hooks) const;
  // The whole response, any status; a failure that tells time-outs and connection failures apart.
  Result<HttpResponse, TransferFailure> send_classified(const HttpRequest& request,
                                                        const TransferHooks& hooks = {}) const;

 private:
  Result<HttpResponse, TransferFailure> transfer(const HttpRequest& request, const TransferHooks& hooks) const;

  HttpClientOptions options_;
};

// "8 MiB", "64 KiB", "100 bytes": a bound for messages.
std::string byte_size_text(std::size_t bytes);

// The standard reason phrase of a status ("200 OK", "503 Service Unavailable").
std::string status_text(long status);

}  // namespace tolv::net
