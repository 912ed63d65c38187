/*
 * Hands out an access token from the stored session, using the refresh grant when expiry is near,
 * and can mark a rejected token as expired. Both entry points hold the session lock from load to
 * save. Sign-out can advance the generation without that lock, which is how a running refresh
 * learns that its result is no longer wanted.
 */
#include "account/session_renewal.h"

#include "account/account_config.h"
#include "account/account_service.h"
#include "account/session_state.h"
#include "account/stored_session.h"
#include "account/token_response.h"

namespace tolv::customer_auth {
namespace {

constexpr std::int64_t kRenewAhead = 60;

// The caller must hold the session lock and have checked that a refresh token is present, since it
// is dereferenced here.
Result<std::string> refresh_session(const StoredToken& stored, const AccountConfig& config) {
  std::uint64_t generation = session_generation();
  auto client = account_http_client();
  if (!client) return fail(client.error());
  auto request = account_form_request(config.issuer + kTokenPath, {{"grant_type", "refresh_token"},
                                                                   {"client_id", config.client_id},
                                                                   {"refresh_token", *stored.refresh_token}});
  auto reply = send_account_request(client.value(), request);
  if (!reply) {
    if (reply.error().no_response) return fail("TOLV session renewal is unavailable; try again when connected");
    return fail(reply.error().message);
  }
  // The number was captured before the request; a difference means the session was ended
  // meanwhile, and saving the reply would bring it back.
  if (session_generation() != generation) return fail("TOLV session changed; try again");
  if (reply->status >= 200 && reply->status < 300) {
    auto renewed = validate_account_token_response(reply->body, config.issuer, config.client_id, stored.refresh_token);
    if (!renewed) return fail(renewed.error());
    if (auto saved = save_account_session(renewed.value()); !saved) return fail(saved.error());
    return renewed->access_token;
  }
  // Only this code removes the stored session. Other error replies leave it in place, so a later
  // call can try again.
  if (oauth_error_code(reply->body) == "invalid_grant") {
    advance_session_generation();
    if (auto deleted = delete_account_session(); !deleted) return fail(deleted.error());
    return fail("TOLV session expired or was revoked; sign in again");
  }
  return fail("TOLV session renewal is temporarily unavailable; try again");
}

}  // namespace

Result<std::string> renew_account_session() {
  std::lock_guard lock(session_lock());
  auto stored = load_account_session();
  if (!stored) return fail(stored.error());
  auto config = account_config();
  if (!config) return fail(config.error());
  // A record that names no issuer or client id is not compared on that point.
  if ((stored->issuer && *stored->issuer != config->issuer) ||
      (stored->client_id && *stored->client_id != config->client_id)) {
    return fail("TOLV account configuration changed; sign in again");
  }
  std::int64_t now = unix_now();
  // With now at 1000, an expiry of 1061 returns the stored token, while 1060 goes on to renewal.
  if (stored->expires_at > now + kRenewAhead) return stored->access_token;
  if (!stored->refresh_token) {
    // With nothing to renew with, the token is used until the kUsableAhead margin is reached.
    if (stored->expires_at > now + kUsableAhead) return stored->access_token;
    return fail("TOLV session expired; sign in again");
  }
  return refresh_session(stored.value(), config.value());
}

void expire_account_access_token(const std::string& sent_token) {
  std::lock_guard lock(session_lock());
  auto stored = load_account_session();
  // If the token has already been replaced, the rejection concerns the old one and the new record
  // stays as it is.
  if (!stored || stored->access_token != sent_token) return;
  // Zero makes the token due while the refresh token is kept for the next renewal.
  stored->expires_at = 0;
  (void)save_account_session(stored.value());
}

}  // namespace tolv::customer_auth
