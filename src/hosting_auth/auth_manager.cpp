/*
 * Runs the OAuth code sign-in with PKCE for the hosting services and keeps the resulting token
 * fresh. begin_oauth_login records a pending login and returns the URL to open; the code then
 * comes back through the callback server's route or through complete_pending_login. Both ways use
 * exchange_code and end in store_as_current. The state lives in AuthShared, which the manager and
 * the route own together. Sign-in, renewal and sign-out take flow_lock first and the locks of the
 * single values after it.
 */
#include "hosting_auth/auth_manager.h"

#include <mutex>

#include "hosting_auth/callback_pages.h"
#include "hosting_auth/pkce.h"
#include "hosting_auth/provider_user.h"
#include "logging/log.h"
#include "logging/log_targets.h"

namespace tolv {

struct AuthShared {
  // The initialiser reads this->options because the parameter of the same name has been moved from
  // by then. Members are initialised in declaration order, so options has to stay declared before
  // store.
  explicit AuthShared(AuthManagerOptions options)
      : options(std::move(options)), store(this->options.credential_service) {}

  AuthManagerOptions options;
  TokenStore store;
  // Sign-in and renewal hold the read side during their network calls, so set_provider_config
  // waits until such a step is over.
  RwLock<std::map<GitProvider, OAuthProviderConfig>> provider_configs;
  // Holds one login at most: a new begin_oauth_login replaces the earlier one, whose state then no
  // longer matches.
  RwLock<std::optional<PendingLogin>> pending_login;
  RwLock<std::optional<AuthToken>> current_token;
  FifoMutex flow_lock;  // sign-in steps run one at a time, first come first served
  net::HttpClient http_client;
  // The outer lock guards which cell is in use, and the cell has a lock of its own for the stop
  // action. It starts with an empty cell, so the pointer can be dereferenced before a server has
  // run.
  RwLock<std::shared_ptr<CallbackServerCell>> callback_server{std::make_shared<CallbackServerCell>()};
  // Keeps its last value after a stop, so it has a meaning only while the cell holds a stop
  // action.
  std::atomic<int> bound_port{0};

  ProviderEndpoints endpoints(GitProvider provider) const {
    auto found = options.endpoints.find(provider);
    return found != options.endpoints.end() ? found->second : default_provider_endpoints().at(provider);
  }

  // Waits for the write lock, so a stop cannot fall between the running check and the server start
  // in begin_oauth_login.
  void stop_callback_server() {
    auto server = callback_server.write();
    fire_callback_server_cell(**server);
  }
};

namespace {

constexpr std::int64_t kRefreshMarginSeconds = 300;
constexpr std::uint64_t kLargestLifetimeSeconds = 9'223'372'036'854'775ULL;

// No lifetime in the reply means no expiry, and such a token is neither renewed nor treated as
// expired. The limit keeps the cast and the sum within the signed 64-bit range.
std::optional<UtcTime> expiry_after(const std::optional<std::uint64_t>& expires_in) {
  if (!expires_in) return std::nullopt;
  UtcTime at = UtcTime::now();
  if (*expires_in <= kLargestLifetimeSeconds) at.seconds += static_cast<std::int64_t>(*expires_in);
  return at;
}

// Leaves the profile empty: exchange_code fills in the fetched one, refresh_access_token the one
// already known.
AuthToken token_from_reply(GitProvider provider, const TokenReply& reply) {
  return AuthToken{provider, reply.access_token, reply.refresh_token, expiry_after(reply.expires_in), std::nullopt};
}

void log_user(const UserInfo& user) {
  log::info(kAuthLogTarget, "User authenticated: {} ({})", user.username, user.name.value_or("N/A"));
}

// The start of a client id: at most 8 bytes, cut before a character that does not fit whole.
std::string client_id_preview(const std::string& client_id) {
  if (client_id.size() <= 8) return client_id;
  // Byte 8 exists because shorter ids have returned above. If it continues a UTF-8 character, the
  // cut moves back to that character's start: seven ASCII letters followed by a two-byte letter
  // give the seven letters and "...".
  std::size_t cut = 8;
  while (cut > 0 && (static_cast<unsigned char>(client_id[cut]) & 0xC0) == 0x80) --cut;
  return client_id.substr(0, cut) + "...";
}

// The texts in which the two ways of finishing a sign-in report the exchange.
struct ExchangeTexts {
  const char* exchanging;
  const char* failed;
  bool log_user_fetch;
};

// The code exchanged for a token and the user's profile put into it; nothing is stored. The
// caller holds `configs` (read-locked) until its whole sign-in step ends.
Result<AuthToken> exchange_code(AuthShared& shared, const std::map<GitProvider, OAuthProviderConfig>& configs,
                                const PendingLogin& pending, const std::string& code, const ExchangeTexts& texts) {
  auto config = configs.find(pending.provider);
  if (config == configs.end()) return fail("Provider configuration not found");
  const ProviderEndpoints endpoints = shared.endpoints(pending.provider);
  auto client = build_provider_config(config->second, endpoints);
  if (!client) return fail(client.error());
  log::info(kAuthLogTarget, "{}", texts.exchanging);
  auto http = oauth_http_client();
  if (!http) return fail(http.error());
  auto reply = client->exchange_code(http.value(), code, pending.pkce_verifier);
  // The caller gets the fixed text; the error in the reply is not passed on.
  if (!reply) return fail(texts.failed);
  log::info(kAuthLogTarget, "Token exchange successful!");
  AuthToken token = token_from_reply(pending.provider, reply.value());
  if (texts.log_user_fetch) log::info(kAuthLogTarget, "Fetching user info...");
  // Fetched before anything is stored, so a failed profile request fails the sign-in and leaves
  // the previous token in place.
  auto user = fetch_user_info(shared.http_client, endpoints.user_url, pending.provider, token.access_token);
  if (!user) return fail(user.error());
  log_user(user.value());
  token.user_info = user.value();
  return token;
}

// Writes the token to the credential store, then makes it the current one, logging `done`.
Status<> store_as_current(AuthShared& shared, const AuthToken& token, const char* done) {
  // The store comes first: if the write fails, the current token stays what it was and memory does
  // not run ahead of the store.
  if (auto stored = shared.store.write_token(token); !stored) return fail(stored.error());
  auto current = shared.current_token.write();
  *current = token;
  log::info(kAuthLogTarget, "{}", done);
  return ok_unit;
}

Status<> process_oauth_callback(AuthShared& shared, const std::string& code, const std::string& state) {
  std::lock_guard flow(shared.flow_lock);
  log::info(kAuthLogTarget, "Handling OAuth callback");
  PendingLogin pending;
  {
    // The inner block releases the slot before the network exchange. A wrong state leaves the
    // pending login in place, so a stray callback does not cancel it. A match takes it out before
    // the exchange, so repeating the same callback finds nothing pending.
    auto slot = shared.pending_login.write();
    if (!*slot) return fail("No pending authentication found");
    if ((*slot)->csrf_state != state) return fail("CSRF token mismatch - possible security attack");
    pending = std::move(**slot);
    slot->reset();
  }
  log::info(kAuthLogTarget, "CSRF token verified");
  auto configs = shared.provider_configs.read();
  auto token = exchange_code(shared, *configs, pending, code,
                             {"Exchanging authorization code for access token...",
                              "Token exchange failed - check your Client ID and Client Secret", true});
  if (!token) return fail(token.error());
  return store_as_current(shared, token.value(), "Authentication complete and token stored!");
}

CallbackPage handle_oauth_callback(const std::map<std::string, std::string>& query, AuthShared& shared,
                                   CallbackServerCell& cell) {
  auto code = query.find("code");
  auto state = query.find("state");
  if (code == query.end() || state == query.end()) return {400, callback_failure_page()};
  log::info(kAuthLogTarget, "OAuth callback received");
  auto outcome = process_oauth_callback(shared, code->second, state->second);
  // The browser sees a fixed page and the cause goes to the log. The server is not stopped on this
  // path, so it can still take another callback.
  if (!outcome) {
    log::error(kAuthLogTarget, "OAuth callback handling failed: {}", outcome.error());
    return {400, callback_failure_page()};
  }
  fire_callback_server_cell(cell);
  return {200, callback_success_page()};
}

}  // namespace

AuthManager::AuthManager(AuthManagerOptions options) : shared_(std::make_shared<AuthShared>(std::move(options))) {}

// Sends the stop signal without waiting; a route still running keeps AuthShared alive through its
// own shared pointer.
AuthManager::~AuthManager() { shared_->stop_callback_server(); }

// Replaces an earlier entry for the same provider. std::move is only a cast here, so
// config.provider is still intact when it is read as the key.
void AuthManager::set_provider_config(OAuthProviderConfig config) {
  (*shared_->provider_configs.write())[config.provider] = std::move(config);
}

std::vector<GitProvider> AuthManager::configured_providers() const {
  std::vector<GitProvider> providers;
  for (const auto& entry : *shared_->provider_configs.read()) providers.push_back(entry.first);
  return providers;
}

std::optional<OAuthProviderConfig> AuthManager::provider_config(GitProvider provider) const {
  auto configs = shared_->provider_configs.read();
  auto found = configs->find(provider);
  if (found == configs->end()) return std::nullopt;
  return found->second;
}

std::vector<ProviderStatus> AuthManager::provider_statuses() const {
  auto configs = shared_->provider_configs.read();
  std::vector<ProviderStatus> statuses;
  for (auto provider : kAllProviders) {
    ProviderStatus status;
    if (auto found = configs->find(provider); found != configs->end()) {
      // Both flags mean that an entry exists; the id's text is not examined.
      status.configured = status.client_id_set = true;
      status.client_secret_set = found->second.client_secret.has_value();
      status.client_id_preview = client_id_preview(found->second.client_id);
    } else {
      status.error = provider_settings_prefix(provider) + "_CLIENT_ID not set";
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

Result<std::string> AuthManager::begin_oauth_login(GitProvider provider) {
  std::lock_guard flow(shared_->flow_lock);
  auto configs = shared_->provider_configs.read();
  auto config = configs->find(provider);
  if (config == configs->end()) {
    const std::string prefix = provider_settings_prefix(provider);
    return fail(std::string(provider_name(provider)) + " OAuth is not configured. Please set " + prefix +
                "_CLIENT_ID and " + prefix + "_CLIENT_SECRET environment variables");
  }
  auto client = build_provider_config(config->second, shared_->endpoints(provider));
  if (!client) return fail(client.error());
  auto verifier = random_base64url(32);
  if (!verifier) return fail(verifier.error());
  auto state = random_base64url(16);
  if (!state) return fail(state.error());
  // The URL carries only the challenge derived from the verifier. The verifier itself waits in the
  // pending login until the code is exchanged.
  std::string url = client->authorize_url(state.value(), pkce_challenge(verifier.value()), provider_scopes(provider));
  *shared_->pending_login.write() = PendingLogin{provider, state.value(), verifier.value()};

  // Held through check, start and port update, so a concurrent stop sees either no server or a
  // fully started one.
  auto server = shared_->callback_server.write();
  // The cell's own lock is a temporary and is released at the end of this statement, before
  // start_callback_server receives the same cell. A running server is reused: its route looks up
  // the pending login when a callback arrives, so it serves the new one too.
  const bool running = (*server)->lock()->has_value();
  if (!running) {
    log::info(kAuthLogTarget, "Starting OAuth callback server on port {}", shared_->options.callback_port);
    std::shared_ptr<CallbackServerCell> cell = *server;
    std::shared_ptr<AuthShared> shared = shared_;
    // Captures the shared data and not this, because a request may outlive the manager. With its
    // own cell it can stop the server without taking the callback_server lock.
    auto route = [shared, cell](const std::map<std::string, std::string>& query) {
      return handle_oauth_callback(query, *shared, *cell);
    };
    auto started = start_callback_server(shared_->options.callback_port, route, cell);
    if (!started) {
      // Withdraws the login recorded above, so a failed begin leaves nothing pending.
      shared_->pending_login.write()->reset();
      return fail(started.error());
    }
    shared_->bound_port = started.value();
  }
  return url;
}

Result<AuthToken> AuthManager::complete_pending_login(const std::string& code, const std::string& state_token) {
  std::lock_guard flow(shared_->flow_lock);
  log::info(kAuthLogTarget, "Completing OAuth flow");
  std::optional<PendingLogin> pending;
  // The swap empties the slot whatever happens next. Unlike in the callback route, a wrong state
  // here uses up the login and also stops the server.
  pending.swap(*shared_->pending_login.write());
  if (!pending) return fail("No pending authentication");
  if (pending->csrf_state != state_token) {
    shared_->stop_callback_server();
    return fail("CSRF token mismatch");
  }
  log::info(kAuthLogTarget, "CSRF token verified");
  auto configs = shared_->provider_configs.read();
  auto token = exchange_code(*shared_, *configs, *pending, code, {"Exchanging code for token...", "Token exchange failed", false});
  if (!token) return fail(token.error());
  if (auto stored = store_auth_token(token.value()); !stored) return fail(stored.error());
  shared_->stop_callback_server();
  return token;
}

std::optional<HostingToken> AuthManager::get_valid_hosting_token() {
  // A failed renewal is only logged, because the old token may still have time left: one with 120
  // s to go is returned, one that has expired is not. The read lock below is taken afterwards
  // because renewal writes the same value.
  if (auto refreshed = refresh_if_expiring(); !refreshed) {
    log::warn(kAuthLogTarget, "OAuth token refresh failed: {}", refreshed.error());
  }
  auto current = shared_->current_token.read();
  if (!*current) return std::nullopt;
  if ((*current)->expires_at && !(UtcTime::now() < *(*current)->expires_at)) return std::nullopt;
  return HostingToken{(*current)->provider, (*current)->access_token};
}

Status<> AuthManager::refresh_if_expiring() {
  // Covers both the test and the renewal: a second caller waits, then sees the new expiry and does
  // not spend the same refresh token again.
  std::lock_guard flow(shared_->flow_lock);
  GitProvider provider;
  std::string refresh_token;
  std::optional<UserInfo> user;
  {
    // The values are copied out so that this read lock is gone before the renewal takes the write
    // lock on the same token.
    auto current = shared_->current_token.read();
    if (!*current || !(*current)->refresh_token || !(*current)->expires_at) return ok_unit;
    UtcTime horizon = UtcTime::now();
    horizon.seconds += kRefreshMarginSeconds;
    // The comparison is strict: with 299 s left the token is renewed, with exactly 300 s it is
    // not.
    if (!(*(*current)->expires_at < horizon)) return ok_unit;
    provider = (*current)->provider;
    refresh_token = *(*current)->refresh_token;
    user = (*current)->user_info;
  }
  return refresh_access_token(provider, refresh_token, user);
}

Status<> AuthManager::refresh_access_token(GitProvider provider, const std::string& refresh_token,
                                           const std::optional<UserInfo>& user) {
  auto configs = shared_->provider_configs.read();
  auto config = configs->find(provider);
  if (config == configs->end()) return fail("Provider not configured");
  auto client = build_provider_config(config->second, shared_->endpoints(provider));
  if (!client) return fail(client.error());
  auto http = oauth_http_client();
  if (!http) return fail(http.error());
  auto reply = client->refresh(http.value(), refresh_token);
  if (!reply) return fail("Token refresh failed");
  AuthToken renewed = token_from_reply(provider, reply.value());
  // A reply may leave out the refresh token, which means the old one stays in use. Without this
  // line the next expiry could not be renewed.
  if (!renewed.refresh_token) renewed.refresh_token = refresh_token;
  renewed.user_info = user;
  return store_auth_token(renewed);
}

Status<> AuthManager::sign_out() {
  // Waits for a running sign-in or renewal, which could otherwise put a token back after the
  // sign-out.
  std::lock_guard flow(shared_->flow_lock);
  shared_->pending_login.write()->reset();
  shared_->stop_callback_server();
  shared_->current_token.write()->reset();
  // Comes last, so an error from the store is reported with the token in memory already gone.
  return shared_->store.clear_stored_tokens();
}

// Does not take flow_lock, since complete_pending_login and refresh_access_token call it while
// holding that lock.
Status<> AuthManager::store_auth_token(const AuthToken& token) {
  return store_as_current(*shared_, token, "Git provider authentication completed");
}

void AuthManager::load_stored_token() {
  auto token = shared_->store.load_token_at_startup();
  // With nothing loaded the current token is left alone. Expiry is not tested here;
  // get_valid_hosting_token does that on use.
  if (token) *shared_->current_token.write() = std::move(token);
}

std::optional<UserInfo> AuthManager::current_auth() const {
  auto current = shared_->current_token.read();
  if (!*current) return std::nullopt;
  // Empty both when nobody is signed in and when the token carries no profile.
  return (*current)->user_info;
}

std::optional<AuthToken> AuthManager::current_token() const { return *shared_->current_token.read(); }

void AuthManager::stop_callback_server() { shared_->stop_callback_server(); }

// A cell with a stop action counts as running, so begin_oauth_login will not start a server while
// this one is set.
void AuthManager::set_callback_server_stop(std::function<void()> stop) {
  auto server = shared_->callback_server.write();
  *(*server)->lock() = ShutdownSender(std::move(stop));
}

std::optional<int> AuthManager::callback_server_port() const {
  auto server = shared_->callback_server.read();
  if (!(*server)->lock()->has_value()) return std::nullopt;
  return shared_->bound_port.load();
}

// The reference points into the shared data, so callers must not keep it beyond the manager's
// life.
const net::HttpClient& AuthManager::http_client() const { return shared_->http_client; }

const TokenStore& AuthManager::token_store() const { return shared_->store; }

}  // namespace tolv
