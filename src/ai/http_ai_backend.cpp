/*
 * Configures, connects and calls the AI back end, which is either a local server or the managed
 * gateway. The shared slot is filled once from a checked address; connecting then probes the
 * server's health and sets the flag that the chat calls require. Managed requests also carry the
 * account token and are given up when the session changes under way. Copies of a bridge share the
 * HTTP client and the connected flag, but each has its own deadline.
 */
#include "ai/http_ai_backend.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "config/settings.h"
#include "account/account_config.h"
#include "account/service_routes.h"
#include "account/session_renewal.h"
#include "account/session_state.h"
#include "ai/chat_completion.h"
#include "json/json.h"
#include "json/parse.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "net/url.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

constexpr int kHealthTries = 3;
constexpr auto kHealthPause = std::chrono::milliseconds(500);

std::atomic<std::int64_t>& ai_limit_ms() {
  static std::atomic<std::int64_t> limit{kAiRequestLimit.count()};
  return limit;
}

// What is left of the exchange's time; none when it has run out.
std::optional<std::chrono::milliseconds> time_left(const HttpAiBackend& bridge) {
  // Without a deadline each request may take the full limit; with one, successive requests share
  // what remains.
  if (!bridge.deadline) return bridge.limit;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*bridge.deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so less than one millisecond counts as run out.
  if (left <= std::chrono::milliseconds(0)) return std::nullopt;
  return left;
}

// The request with its time limit cut to what is left of the exchange.
std::optional<net::HttpRequest> within_exchange(const HttpAiBackend& bridge, net::HttpRequest request) {
  auto left = time_left(bridge);
  if (!left) return std::nullopt;
  // The shorter time wins: a request allowing 5000 ms with 3000 ms left gets 3000, and one without
  // its own timeout gets all that is left.
  request.timeout = request.timeout ? std::min(*request.timeout, *left) : *left;
  return request;
}

}  // namespace

// Only the copy gets the deadline, so the bridge passed in can start further exchanges with a full
// limit.
HttpAiBackend start_ai_exchange(const HttpAiBackend& bridge) {
  HttpAiBackend exchange = bridge;
  exchange.deadline = std::chrono::steady_clock::now() + bridge.limit;
  return exchange;
}

// Zero, negative values and anything not below the default are ignored. The limit is read when a
// bridge is configured, so one already in the slot keeps its old value. The comparison is with the
// default, so a second call can also raise a limit shortened earlier.
void shorten_ai_limit(std::chrono::milliseconds limit) {
  if (limit > std::chrono::milliseconds(0) && limit < kAiRequestLimit) ai_limit_ms().store(limit.count());
}

std::string managed_ai_error_text(long status) {
  switch (status) {
    case 401: return "TOLV session expired; sign in again";
    case 403:
      return std::string("Managed AI permission or subscription is inactive; contact ") +
             customer_auth::kSupportAddress;
    case 429: return "Managed AI usage or concurrency limit reached. Check Help → TOLV plan and usage.";
    default: return "Managed AI service is temporarily unavailable; try again later";
  }
}

Result<net::HttpResponse> send_ai_request(const HttpAiBackend& bridge, net::HttpRequest request,
                                          const net::TransferHooks& hooks) {
  auto bounded = within_exchange(bridge, std::move(request));
  if (!bounded) return fail("AI service connection failed; check your connection and try again");
  request = std::move(*bounded);
  // Noted before the renewal, so a session change while the token is being renewed is caught
  // before the request goes out.
  std::uint64_t generation = customer_auth::session_generation();
  std::optional<std::string> token;
  if (bridge.managed) {
    auto renewed = customer_auth::renew_account_session();
    if (!renewed) return fail(renewed.error());
    token = renewed.value();
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (customer_auth::session_generation() != generation) return fail("TOLV session changed; try again");
    request.url = customer_auth::routed_url(request.url);
  }
  auto session_changed = [&] { return bridge.managed && customer_auth::session_generation() != generation; };
  bool head_seen = false;
  long head_status = 0;
  // The caller's hooks are copied and only wrapped where needed: its chunk hook stays as it is,
  // and its head hook still runs after the status has been noted.
  net::TransferHooks guarded = hooks;
  guarded.on_head = [&](const net::HttpResponse& head) {
    head_seen = true;
    head_status = head.status;
    if (hooks.on_head) hooks.on_head(head);
  };
  if (bridge.managed) {
    // Lets a running transfer stop as soon as the session changes, while the caller's own reason
    // to stop still counts.
    guarded.should_abandon = [&] { return session_changed() || (hooks.should_abandon && hooks.should_abandon()); };
  }
  auto response = bridge.client->send_classified(request, guarded);
  // The gateway refused the token even when the rest of its answer is lost.
  long status = response ? response->status : head_status;
  // The status is 0 when no head arrived, so a mere connection failure does not expire the token.
  // Exactly the token that was sent is named, not whichever is current by now.
  if (token && status == 401) customer_auth::expire_account_access_token(*token);
  if (!response) {
    // Asked first, because a transfer abandoned over a session change also arrives here as a
    // failure and would otherwise be reported as a connection problem.
    if (session_changed()) return fail(kAiSessionEnded);
    if (response.error().kind == net::TransferFailure::Kind::TooLarge) return fail(kAiReplyTooLarge);
    // After a head the plain detail is passed up for the caller to phrase; chat_completion puts it
    // behind its own parse message.
    if (head_seen) return fail(response.error().detail);
    return fail("AI service connection failed; check your connection and try again");
  }
  return std::move(response.value());
}

Result<AiUrlChoice> check_ai_url(const std::string& url_text) {
  const char* refusal =
      "TOLV_AI_URL must use loopback or the HTTPS TOLV customer gateway without credentials, query, or fragment";
  auto url = net::parse_url(url_text);
  if (!url) return fail(refusal);
  const auto& parsed = url.value();
  auto gateway = net::parse_url(customer_auth::kManagedGatewayOrigin);
  bool loopback = net::is_loopback_host(parsed.host);
  // The gateway is accepted only without a path, since the request paths are appended to this
  // address.
  bool managed = gateway && net::same_origin(parsed, *gateway) && (parsed.path.empty() || parsed.path == "/");
  // Plain http is accepted for loopback hosts only; https for loopback or the gateway.
  bool scheme_ok = (parsed.scheme == "http" && loopback) || (parsed.scheme == "https" && (loopback || managed));
  bool clean = (!parsed.user || parsed.user->empty()) && !parsed.password && !parsed.query && !parsed.fragment;
  if (!scheme_ok || !clean) return fail(refusal);
  // Loopback wins over managed, so an address on this machine is treated as local and gets no
  // account token.
  return AiUrlChoice{url_text, managed && !loopback};
}

void ensure_ai_bridge(AiBackendSlot& slot_holder) {
  // The lock is held to the end, so two callers cannot both configure a bridge. A filled slot is
  // left alone, so a setting changed later has no effect on it.
  auto slot = slot_holder.lock();
  if (slot->has_value()) return;
  std::string url_text;
  // An explicit setting comes first, then the gateway when an account is configured, then the
  // local default.
  if (auto configured = config::get_setting("TOLV_AI_URL")) {
    url_text = *configured;
  } else if (customer_auth::account_config()) {
    url_text = customer_auth::kManagedGatewayOrigin;
  } else {
    url_text = kDefaultLocalAiUrl;
  }
  auto choice = check_ai_url(url_text);
  // A refused address leaves the slot empty: callers find no bridge, and the next call tries
  // again.
  if (!choice) return;
  const std::chrono::milliseconds limit(ai_limit_ms().load());
  net::HttpClientOptions options;
  // Only the configured address was checked; a redirect could lead the request, with its token, to
  // another one.
  options.follow_redirects = false;
  options.total_timeout = limit;
  // A reply is computed before its first byte, and a stream may pause while the model thinks:
  // no speed floor, the exchange's limit ends a reply that stops coming.
  options.speed_floor.reset();
  options.omit_default_accept = true;
  options.max_body_bytes = kMaxAiReplyBytes;
  log::info(kAiLogTarget, "HttpAiBackend configured for Tolv AI Backend at {}", url_text);
  *slot = HttpAiBackend{net::without_trailing_slashes(url_text), std::make_shared<const net::HttpClient>(options),
                       std::make_shared<std::atomic<bool>>(false), choice->managed, limit, std::nullopt};
}

Status<> connect_ai_backend(HttpAiBackend& bridge) {
  if (bridge.managed) {
    // The gateway is asked on every connect, even if the flag is already set, because access can
    // end between turns. An answer sets or clears the flag; a failed request leaves it unchanged.
    auto response = send_ai_request(bridge, {"GET", bridge.base_url + "/v1/customer/health", {}, {}});
    if (!response) return fail(response.error());
    bridge.connected->store(response->success());
    if (!response->success()) return fail(managed_ai_error_text(response->status));
    return ok_unit;
  }
  // A local server that has answered once is not probed again through this bridge or its copies.
  if (bridge.connected->load()) return ok_unit;
  // Three tries with two pauses of 500 ms between them, so at most one second is spent waiting
  // besides the requests. The logged attempt numbers start at 0.
  for (int attempt = 0; attempt < kHealthTries; ++attempt) {
    auto request = within_exchange(bridge, {"GET", bridge.base_url + "/health", {}, {}});
    if (!request) break;
    auto response = bridge.client->send(*request);
    if (response && response->success()) {
      log::info(kAiLogTarget, "Tolv AI Backend connected on attempt {}", attempt);
      bridge.connected->store(true);
      return ok_unit;
    }
    if (response) {
      log::debug(kAiLogTarget, "Health check returned status: {}", net::status_text(response->status));
    } else {
      log::debug(kAiLogTarget, "Connection attempt {} failed: {}", attempt, response.error());
    }
    auto left = time_left(bridge);
    if (!left || attempt + 1 == kHealthTries) break;
    // The pause is cut to the time left: with 200 ms remaining it sleeps 200, and the next round
    // then finds no time and ends the loop.
    std::this_thread::sleep_for(std::min(*left, std::chrono::milliseconds(kHealthPause)));
  }
  return fail("Tolv AI Backend is not responding at " + bridge.base_url + ". Please ensure it is running.");
}

Result<std::string> send_bridge_message(const HttpAiBackend& bridge, const std::string& message) {
  if (bridge.managed) {
    // The managed gateway has no legacy call: the message goes to its chat completions.
    auto reply = chat_completion(bridge, message);
    if (!reply) return fail(reply.error());
    return std::move(reply->content);
  }
  if (!bridge.connected->load()) return fail(kAiNotConnected);
  std::string url = bridge.base_url + "/chat";
  log::debug(kAiLogTarget, "Sending chat request to: {}", url);
  Json body{{"content", message}, {"context", Json::object()}};
  bool head_seen = false;
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse&) { head_seen = true; };
  auto request = within_exchange(bridge, {"POST", url, {{"Content-Type", "application/json"}}, body.dump()});
  if (!request) return fail("Request failed: the AI request time limit has passed (url: " + url + ")");
  auto response = bridge.client->send_with(*request, hooks);
  // A body that broke off after the head is an unreadable reply, not a failed request.
  if (!response && head_seen) return fail("Failed to parse response: " + response.error());
  if (!response) return fail("Request failed: " + response.error() + " (url: " + url + ")");
  // The status is not examined: only the body's "response" text counts.
  auto parsed = parse_json(response->body);
  if (!parsed) return fail("Failed to parse response: " + parsed.error());
  const Json& reply = parsed.value();
  auto text = reply.is_object() ? reply.find("response") : reply.end();
  // A JSON reply without a "response" text is not a failure: the caller gets this fixed sentence
  // as the answer, even when the server sent an error object.
  if (!reply.is_object() || text == reply.end() || !text->is_string()) return std::string("No response from AI");
  return text->get<std::string>();
}

}  // namespace tolv
