/*
 * Runs each HTTP request on a libcurl easy handle of its own. The public send methods all end in
 * HttpClient::transfer, which configures the handle and starts it; libcurl then calls on_header
 * and on_body as the reply arrives. Both callbacks work on one Transfer, living on that call's
 * stack, where they count bytes, collect the response and note why they stopped. Afterwards
 * transfer weighs libcurl's result code against those notes and returns either the response or a
 * TransferFailure.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "net/curl_handles.h"
#include "net/url.h"
#include "util/unicode_text.h"

namespace tolv::net {

void ensure_curl_global_init() {
  // Threads that arrive together wait here until the first one has finished the set-up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// State of one transfer, handed to both callbacks as their user pointer. It borrows the handle,
// options and hooks, so all of them must stay alive until libcurl has finished.
struct Transfer {
  CURL* handle = nullptr;
  const HttpClientOptions* options = nullptr;
  ParsedUrl origin;  // the request's; redirects stay within it
  HttpResponse response;
  const TransferHooks* hooks = nullptr;
  std::size_t body_bytes = 0;    // of the current response
  std::size_t header_bytes = 0;  // of every response of the transfer
  long redirects = 0;
  bool error_body_cut = false;   // a refusal's body reached its bound: the reply ends there
  std::optional<TransferFailure> failure;  // why a callback of ours stopped the transfer

  // Called from inside a callback, this gives the status of the response now arriving, not that of
  // an earlier redirect.
  long current_status() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  // The 0 is meant to be returned by the callback: taking fewer bytes than were delivered makes
  // libcurl end the transfer with CURLE_WRITE_ERROR. The recorded failure then replaces that vague
  // code in transfer.
  size_t stop(TransferFailure::Kind kind, std::string detail) {
    failure = TransferFailure{kind, std::move(detail)};
    return 0;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t received = size * count;
  std::string_view chunk(data, received);
  const long status = transfer->current_status();
  if (status < 200 || status >= 300) {
    // With 60 KiB already kept and a 16 KiB piece arriving, room is 4 KiB: that much is kept and
    // the body is marked as cut. A body of exactly 64 KiB is not cut. The min keeps the unsigned
    // subtraction from wrapping.
    const size_t room = kMaxErrorBodyBytes - std::min(transfer->body_bytes, kMaxErrorBodyBytes);
    if (chunk.size() > room) {
      chunk = chunk.substr(0, room);
      transfer->error_body_cut = true;
    }
  } else if (chunk.size() > transfer->options->max_body_bytes - transfer->body_bytes) {
    // The check comes before the count is raised, so body_bytes stays within the maximum for a 2xx
    // body and the subtraction above cannot wrap. Pieces handed to on_chunk earlier have already
    // been consumed by then.
    return transfer->stop(TransferFailure::Kind::TooLarge,
                          "response body exceeds the " + byte_size_text(transfer->options->max_body_bytes) + " limit");
  }
  transfer->body_bytes += chunk.size();
  if (transfer->hooks->on_chunk) {
    // A false from the hook records no failure, so unless the body was also cut here, the caller
    // sees libcurl's write error as Kind::Other. The empty test skips the hook when a cut left
    // nothing to deliver.
    if (!chunk.empty() && !transfer->hooks->on_chunk(chunk)) return 0;
  } else {
    transfer->response.body.append(chunk);
  }
  // The part that fitted has been kept above; the 0 only stops libcurl from reading on, and
  // transfer turns the resulting write error back into success.
  return transfer->error_body_cut ? 0 : received;
}

// Strips the blank after a header's colon and the line break at its end. The casts are needed
// because isspace is undefined for negative char values.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Whether a redirect to `location` may be followed: it must stay within the request's origin.
bool redirect_allowed(const Transfer& transfer, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &current);
  auto target = resolve_url(current ? current : "", location);
  if (!target) return false;
  auto parsed = parse_url(*target);
  return parsed && same_origin(*parsed, transfer.origin);
}

// libcurl passes one header line per call, without a terminating null. Returning the line's full
// length lets the transfer go on.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->header_bytes += line.size();
  if (transfer->header_bytes > kMaxHeaderBytes) {
    return transfer->stop(TransferFailure::Kind::TooLarge,
                          "response headers exceed the " + byte_size_text(kMaxHeaderBytes) + " limit");
  }
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new response (after a redirect or 100-continue)
    // Each response gets a fresh body bound, while header_bytes keeps growing, so a chain of
    // redirects shares one header bound.
    transfer->body_bytes = 0;
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // The end of one response's headers; interim (1xx) responses and redirects that will be
    // followed are skipped.
    long status = transfer->current_status();
    auto location = transfer->response.header("location");
    bool followed = transfer->options->follow_redirects && status >= 300 && status < 400 && location.has_value();
    if (followed) {
      // Raised before the comparison: the fifth redirect passes (5 > 5 is false), the sixth stops.
      // This runs before libcurl follows the redirect.
      if (++transfer->redirects > kMaxRedirects) {
        return transfer->stop(TransferFailure::Kind::Redirect,
                              "more than " + std::to_string(kMaxRedirects) + " redirects");
      }
      // This has to happen before the callback returns, since libcurl goes on to request the new
      // address once the headers are accepted.
      if (!redirect_allowed(*transfer, *location)) {
        return transfer->stop(TransferFailure::Kind::Redirect, "redirect to another origin refused");
      }
    }
    // A redirect status counts as final when following is off or no location was sent, so on_head
    // sees it then.
    if (status >= 200 && !followed && transfer->hooks->on_head) {
      HttpResponse head;
      head.status = status;
      head.headers = transfer->response.headers;
      transfer->hooks->on_head(head);
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = trim(line.substr(0, colon));
    // HttpResponse::header compares names exactly and relies on this lower case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    transfer->response.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  return line.size();
}

// Runs the transfer through a multi handle so that `should_abandon` is asked between waits of
// at most 250 ms, also while nothing arrives.
CURLcode perform_abandonable(CURL* handle, const std::function<bool()>& should_abandon) {
  CurlMulti multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stands when should_abandon breaks the loop; failure_kind later maps it to Kind::Other.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int running = 1;
  while (running > 0) {
    // Asked before the first perform as well, so a transfer abandoned early sends nothing.
    if (should_abandon()) break;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int queued = 0;
      // curl_multi_perform reports only on the multi handle; the transfer's own result comes
      // solely through this message queue. It must be read before the easy handle is removed.
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // Returns early when the connection has activity, so the 250 ms delay only an idle transfer's
    // next question.
    curl_multi_poll(multi.get(), nullptr, 0, 250, nullptr);
  }
  // The easy handle belongs to the caller and must be detached before the multi handle is cleaned
  // up on return.
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

}  // namespace

bool HttpRequest::has_header(std::string_view name) const {
  // Request headers keep the caller's spelling, so both sides are lowered here, unlike in
  // HttpResponse::header.
  const std::string wanted = ascii_lowercase(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return ascii_lowercase(header.first) == wanted; });
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // With repeated headers the first one received wins.
  for (const auto& [key, value] : headers) {
    if (key == lower) return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) { ensure_curl_global_init(); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return send_with(request, {}); }

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request, const BodyChunkHandler& on_chunk) const {
  TransferHooks hooks;
  // An empty handler leaves the hook unset, and the body is then collected in the response.
  hooks.on_chunk = on_chunk;
  return send_with(request, hooks);
}

Result<HttpResponse> HttpClient::send_with(const HttpRequest& request, const TransferHooks& hooks) const {
  auto outcome = transfer(request, hooks);
  // Only the text survives here; callers that need the failure's kind use send_classified.
  if (!outcome) return fail(outcome.error().detail);
  return std::move(outcome.value());
}

Result<HttpResponse, TransferFailure> HttpClient::send_classified(const HttpRequest& request,
                                                                  const TransferHooks& hooks) const {
  return transfer(request, hooks);
}

namespace {

// Maps libcurl's own codes only; TooLarge comes solely from the callbacks' record. A transfer
// below the speed floor arrives as CURLE_OPERATION_TIMEDOUT, an abandoned one falls to Other.
TransferFailure::Kind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransferFailure::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransferFailure::Kind::Connect;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferFailure::Kind::Redirect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return TransferFailure::Kind::Build;
    default:
      return TransferFailure::Kind::Other;
  }
}

}  // namespace

Result<HttpResponse, TransferFailure> HttpClient::transfer(const HttpRequest& request,
                                                           const TransferHooks& hooks) const {
  auto other = [](std::string detail) { return fail(TransferFailure{TransferFailure::Kind::Other, std::move(detail)}); };
  CurlEasy easy(curl_easy_init());
  if (!easy) return other("could not create an HTTP transfer");
  CURL* handle = easy.get();
  Transfer transfer;
  transfer.handle = handle;
  transfer.options = &options_;
  transfer.hooks = &hooks;
  // A URL that does not parse is not reported here: origin stays empty and libcurl gives the error
  // when the transfer runs.
  if (auto origin = parse_url(request.url)) transfer.origin = std::move(*origin);
  // Zero-filled so that its first byte tells afterwards whether libcurl wrote a message.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for time-outs, which would not work with several threads. The
  // option call is variadic and reads a long, hence 1L and the casts below.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (options_.speed_floor) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options_.speed_floor->bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.speed_floor->period.count()));
  }
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  if (options_.no_proxy) curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // A request limit of 5 s beats a client limit of 30 s. With neither set, only the connect limit
  // and the speed floor can end a slow transfer.
  auto total_timeout = request.timeout ? request.timeout : options_.total_timeout;
  if (total_timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout->count()));
  if (options_.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // HEAD needs this option: with the method word alone, libcurl would wait for a body that never
    // comes.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    // Replaces just the method word; sending a body is switched on by the POSTFIELDS option below.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }

  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) return other("could not build the request headers");
    // Appending to a non-empty list returns the same head, so reset without release would free the
    // list just extended. On a failed append the old list is still owned and is freed on return.
    headers.release();
    headers.reset(appended);
  }
  // A name with nothing after its colon tells libcurl to leave out the header it would add itself.
  auto append_removal = [&](const char* line) {
    curl_slist* appended = curl_slist_append(headers.get(), line);
    if (appended) {
      headers.release();
      headers.reset(appended);
    }
  };
  // Stop libcurl from adding "Expect: 100-continue" to bodies of our own.
  if (!request.headers.empty()) append_removal("Expect:");
  if (options_.omit_default_accept && !request.has_header("Accept")) append_removal("Accept:");
  // The list is borrowed, not copied, so headers must outlive the perform call.
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = hooks.should_abandon ? perform_abandonable(handle, hooks.should_abandon) : curl_easy_perform(handle);
  // A refusal whose body was cut at its bound is a whole reply.
  if (code == CURLE_WRITE_ERROR && transfer.error_body_cut) code = CURLE_OK;
  // Preferred over libcurl's text, which knows only that a callback refused the data.
  if (code != CURLE_OK && transfer.failure) return fail(std::move(*transfer.failure));
  if (code != CURLE_OK) {
    // The buffer holds the details of this transfer; the generic text steps in when it is empty.
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return fail(TransferFailure{failure_kind(code), std::move(detail)});
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  // Units are used only when they divide evenly: 8388608 gives "8 MiB", 1049600 gives "1025 KiB"
  // and 1536 stays "1536 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  // A status outside the table is given as its bare number, such as "599".
  return std::to_string(status);
}

}  // namespace tolv::net
