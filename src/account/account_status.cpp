/*
 * Reports the stored session without network access, fetches the account's plan with a current
 * access token, and signs out. Status and sign-out read the stored record under the session lock,
 * while the plan request goes through session renewal first. Sign-out ends the local session
 * before it contacts the issuer.
 */
#include "account/account_status.h"

#include <chrono>
#include <mutex>

#include "account/account_config.h"
#include "account/account_service.h"
#include "account/device_sign_in.h"
#include "account/session_renewal.h"
#include "account/service_routes.h"
#include "account/session_state.h"
#include "account/stored_session.h"
#include "logging/log.h"

namespace tolv::customer_auth {
namespace {

// Sign-out waits for this request, so it gets a shorter limit than the 15 seconds set on the
// account client.
constexpr auto kRevocationLimit = std::chrono::seconds(3);

const char* state_text(SessionState state) {
  switch (state) {
    case SessionState::SignedIn: return "signed_in";
    case SessionState::Renewing: return "renewing";
    case SessionState::Expired: return "expired";
    case SessionState::SignedOut: break;
  }
  return "signed_out";
}

// Asks the issuer to revoke the refresh token of a session that was just deleted.
void revoke_refresh_token(const StoredToken& ended) {
  if (!ended.refresh_token || !ended.issuer || !ended.client_id) return;
  auto config = account_config();
  // The refresh token goes only to the issuer and client recorded with it; if the configuration
  // has changed since sign-in, nothing is sent.
  if (!config || config->issuer != *ended.issuer || config->client_id != *ended.client_id) return;
  auto client = account_http_client();
  if (!client) return;
  auto request = account_form_request(config->issuer + kRevocationPath,
                                      {{"client_id", *ended.client_id}, {"token", *ended.refresh_token}});
  request.timeout = kRevocationLimit;
  request.url = routed_url(request.url);
  // The reply's body is not examined, only its status.
  auto reply = client->send(request);
  if (!reply || !reply->success()) log::warn("tolv_studio::customer_auth", "Local TOLV sign-out completed; provider revocation unavailable");
}

}  // namespace

Json to_json_value(const SessionStatus& status) {
  return Json{{"state", state_text(status.state)},
              {"expires_at", status.expires_at ? Json(*status.expires_at) : Json(nullptr)},
              {"renewable", status.renewable}};
}

SessionStatus customer_session_status() {
  std::lock_guard lock(session_lock());
  auto stored = load_account_session();
  if (!stored) return {};
  bool renewable = stored->refresh_token.has_value();
  SessionState state = SessionState::SignedIn;
  // An expiry exactly kUsableAhead seconds away already counts as due. Renewing means that a
  // refresh token is available; no renewal is started here.
  if (stored->expires_at <= unix_now() + kUsableAhead) state = renewable ? SessionState::Renewing : SessionState::Expired;
  return {state, stored->expires_at, renewable};
}

Result<Json> customer_account_status() {
  auto token = renew_account_session();
  if (!token) return fail(token.error());
  auto client = account_http_client();
  if (!client) return fail(client.error());
  net::HttpRequest request{"GET", std::string(kManagedGatewayOrigin) + "/v1/customer/account",
                           {{"Authorization", "Bearer " + token.value()}}, std::nullopt};
  auto reply = send_account_request(client.value(), request);
  if (!reply) {
    if (reply.error().no_response) return fail("TOLV account service is unavailable");
    return fail(reply.error().message);
  }
  if (reply->status >= 200 && reply->status < 300) return std::move(reply->body);
  if (reply->status == 401) return fail("TOLV session expired; sign in again");
  if (reply->status == 403) return fail(std::string("No active managed AI subscription; contact ") + kSupportAddress);
  return fail("TOLV subscription service is unavailable");
}

Status<> sign_out_customer() {
  // Advanced before waiting for the session lock, so a renewal that holds the lock during its
  // request can notice the sign-out and drop its reply.
  advance_session_generation();
  // Must stay outside the session lock: finishing a poll takes the pending lock and then the
  // session lock, and the opposite order here could deadlock.
  cancel_customer_sign_in();
  std::optional<StoredToken> ended;
  {
    std::lock_guard lock(session_lock());
    // A record that cannot be loaded is still deleted, but then there is no token to revoke.
    if (auto stored = load_account_session()) ended = stored.value();
    if (auto deleted = delete_account_session(); !deleted) return fail(deleted.error());
  }
  // Runs after the lock is released, so other session users do not wait for the network. Its
  // failure does not change the result.
  if (ended) revoke_refresh_token(*ended);
  return ok_unit;
}

}  // namespace tolv::customer_auth
