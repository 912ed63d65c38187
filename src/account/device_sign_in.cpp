/*
 * Runs one device sign-in at a time: a start asks the issuer for a device code, checks the answer
 * and stores a pending entry, and repeated polls exchange that code for a saved session. Network
 * requests run without the pending lock, so a start or cancel can happen meanwhile. Both advance a
 * counter, and comparing it with the number kept for the attempt lets late replies recognise that
 * they are outdated. Where both locks are needed, the pending lock is taken before the session
 * lock.
 */
#include "account/device_sign_in.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "account/account_config.h"
#include "account/account_service.h"
#include "account/session_state.h"
#include "account/stored_session.h"
#include "account/token_response.h"
#include "net/url.h"

namespace tolv::customer_auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMinInterval = 5;
constexpr std::uint64_t kMaxInterval = 60;
constexpr std::uint64_t kSlowDownStep = 5;
constexpr std::uint64_t kMaxCodeLifetime = 1800;
constexpr std::size_t kMaxDeviceCodeBytes = 4096;
constexpr std::size_t kMaxUserCodeBytes = 64;
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Issuer and client id are copied at the start, so polls keep using the pair the device code was
// issued for even if the settings change.
struct PendingDeviceSignIn {
  std::string issuer;
  std::string client_id;
  std::string device_code;
  Clock::time_point expiry;
  Clock::time_point next_poll_at;
  std::chrono::seconds interval{kMinInterval};
  std::uint64_t attempt = 0;
  // Set while a token request runs without the lock; overlapping polls then return false instead
  // of sending the device code again.
  bool poll_in_flight = false;
};

struct DeviceResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval = kMinInterval;
  std::uint64_t expires_in = 0;
};

std::mutex& pending_lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by `pending_lock`.
std::optional<PendingDeviceSignIn>& pending_device_sign_in() {
  static std::optional<PendingDeviceSignIn> slot;
  return slot;
}

// A start takes the next number and a cancel uses one up too. If a start got 1 and a cancel moves
// the counter to 2, that start no longer matches and stores nothing.
std::atomic<std::uint64_t>& sign_in_attempt() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Refuses missing or wrongly typed members. Only interval may be absent, which gives 5; a null, -5
// or 5.0 is refused because it is not an unsigned integer.
std::optional<DeviceResponse> read_device_response(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto device_code = text("device_code");
  auto user_code = text("user_code");
  auto verification_uri = text("verification_uri");
  auto expires = body.find("expires_in");
  if (!device_code || !user_code || !verification_uri || expires == body.end() || !expires->is_number_unsigned()) {
    return std::nullopt;
  }
  DeviceResponse response{*device_code, *user_code, *verification_uri, kMinInterval, expires->get<std::uint64_t>()};
  auto interval = body.find("interval");
  if (interval != body.end()) {
    if (!interval->is_number_unsigned()) return std::nullopt;
    response.interval = interval->get<std::uint64_t>();
  }
  return response;
}

// Ties the address shown to the user to the issuer's origin and bounds sizes and times. An
// expires_in of 0 or 1801 and an interval of 61 are refused; an interval of 0 passes because the
// start raises it to 5.
bool acceptable_verification(const net::ParsedUrl& verification, const net::ParsedUrl& issuer,
                             const DeviceResponse& response) {
  bool no_credentials = (!verification.user || verification.user->empty()) && !verification.password;
  return net::same_origin(verification, issuer) && no_credentials && response.expires_in >= 1 &&
         response.expires_in <= kMaxCodeLifetime &&
         response.interval <= kMaxInterval && !response.device_code.empty() &&
         response.device_code.size() <= kMaxDeviceCodeBytes && !response.user_code.empty() &&
         response.user_code.size() <= kMaxUserCodeBytes && !verification.query && !verification.fragment;
}

// Releases the flag for a poll that never sent its request. Comparing the attempt leaves the flag
// of a newer sign-in alone.
void clear_if_current(std::uint64_t attempt) {
  std::lock_guard lock(pending_lock());
  auto& slot = pending_device_sign_in();
  if (slot && slot->attempt == attempt) slot->poll_in_flight = false;
}

// The end of a poll whose request ended; runs with the slot locked.
Result<bool> finish_poll(const PendingDeviceSignIn& snapshot,
                         const Result<AccountReply, AccountRequestError>& reply) {
  auto& slot = pending_device_sign_in();
  // The slot may have been emptied or refilled during the request; an entry from another attempt
  // must not be touched.
  if (!slot || slot->attempt != snapshot.attempt) return fail("Sign-in was cancelled");
  slot->poll_in_flight = false;
  slot->next_poll_at = Clock::now() + slot->interval;
  if (!reply) {
    // Without a response the sign-in stays pending, and a later poll asks again after the
    // interval.
    if (reply.error().no_response) return false;
    return fail(reply.error().message);
  }
  if (reply->status < 200 || reply->status >= 300) {
    auto code = oauth_error_code(reply->body);
    if (code == "slow_down") {
      // The interval grows from 5 to 10, 15 and so on up to 60. The next poll time is then set
      // again, since the one above used the old interval.
      slot->interval = std::min(slot->interval + std::chrono::seconds(kSlowDownStep), std::chrono::seconds(kMaxInterval));
      slot->next_poll_at = Clock::now() + slot->interval;
      return false;
    }
    if (code == "authorization_pending") return false;
    // Any other error code ends the attempt, so further polls ask for a new start.
    slot.reset();
    return fail(map_account_oauth_error(reply->body));
  }
  auto session = validate_account_token_response(reply->body, snapshot.issuer, snapshot.client_id, std::nullopt);
  if (!session) return fail(session.error());
  std::lock_guard session_guard(session_lock());
  // A cancel advances the counter before it waits for the pending lock held here, so it can still
  // be noticed before the session is saved.
  if (sign_in_attempt().load() != snapshot.attempt) return fail("Sign-in was cancelled");
  if (auto saved = save_account_session(session.value()); !saved) return fail(saved.error());
  // Follows the save while the session lock is still held, so whoever sees the new generation and
  // then takes that lock finds the new record.
  advance_session_generation();
  slot.reset();
  return true;
}

}  // namespace

Json to_json_value(const DeviceSignInPrompt& prompt) {
  return Json{{"user_code", prompt.user_code},
              {"verification_uri", prompt.verification_uri},
              {"interval", prompt.interval},
              {"expires_in", prompt.expires_in}};
}

Result<DeviceSignInPrompt> start_customer_sign_in() {
  std::uint64_t attempt = sign_in_attempt().fetch_add(1) + 1;
  {
    std::lock_guard lock(pending_lock());
    pending_device_sign_in().reset();
  }
  auto config = account_config();
  if (!config) return fail(config.error());
  auto client = account_http_client();
  if (!client) return fail(client.error());
  auto request = account_form_request(config->issuer + kDeviceCodePath, {{"client_id", config->client_id},
                                                                         {"audience", kManagedGatewayOrigin},
                                                                         {"scope", kSignInScope}});
  auto reply = send_account_request(client.value(), request);
  if (!reply) {
    if (reply.error().no_response) return fail("Account service is unavailable");
    return fail(reply.error().message);
  }
  if (reply->status < 200 || reply->status >= 300) return fail(map_account_oauth_error(reply->body));
  auto response = read_device_response(reply->body);
  if (!response) return fail("Invalid account response");
  auto verification = net::parse_url(response->verification_uri);
  if (!verification) return fail("Invalid verification address");
  auto issuer = net::parse_url(config->issuer);
  if (!issuer) return fail("Invalid issuer");
  if (!acceptable_verification(verification.value(), issuer.value(), response.value())) {
    return fail("Invalid account verification response");
  }
  std::uint64_t interval = std::max(response->interval, kMinInterval);
  {
    std::lock_guard lock(pending_lock());
    // Compared under the lock. A cancel or newer start that advances the counter after this test
    // still has to take the lock, and then removes the entry stored here.
    if (sign_in_attempt().load() != attempt) return fail("Sign-in was cancelled");
    auto now = Clock::now();
    pending_device_sign_in() = PendingDeviceSignIn{config->issuer,
                                                   config->client_id,
                                                   response->device_code,
                                                   now + std::chrono::seconds(response->expires_in),
                                                   now + std::chrono::seconds(interval),
                                                   std::chrono::seconds(interval),
                                                   attempt,
                                                   false};
  }
  return DeviceSignInPrompt{response->user_code, response->verification_uri, interval, response->expires_in};
}

Result<bool> poll_customer_sign_in() {
  PendingDeviceSignIn snapshot;
  {
    std::lock_guard lock(pending_lock());
    auto& slot = pending_device_sign_in();
    if (!slot) return fail("Start TOLV sign-in first");
    auto now = Clock::now();
    // Expiry is tested before the in-flight flag, so an unanswered request cannot keep an expired
    // entry alive.
    if (now >= slot->expiry) {
      slot.reset();
      return fail("Sign-in expired; try again");
    }
    if (slot->poll_in_flight || now < slot->next_poll_at) return false;
    slot->poll_in_flight = true;
    // The copy lets the request run unlocked, so a cancel need not wait for the network.
    snapshot = *slot;
  }
  auto client = account_http_client();
  if (!client) {
    // Otherwise the flag would stay set and later polls would return false until the code expired.
    clear_if_current(snapshot.attempt);
    return fail(client.error());
  }
  auto request = account_form_request(snapshot.issuer + kTokenPath, {{"grant_type", kDeviceCodeGrant},
                                                                     {"device_code", snapshot.device_code},
                                                                     {"client_id", snapshot.client_id}});
  auto reply = send_account_request(client.value(), request);
  std::lock_guard lock(pending_lock());
  return finish_poll(snapshot, reply);
}

void cancel_customer_sign_in() {
  sign_in_attempt().fetch_add(1);
  std::lock_guard lock(pending_lock());
  pending_device_sign_in().reset();
}

}  // namespace tolv::customer_auth
