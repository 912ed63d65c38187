/*
 * Keeps the hosting sign-in in memory behind separately locked slots and fills it from the
 * credential store. At start-up the free functions choose one stored token, parse it and check it,
 * and the manager then publishes it for readers. Getters return copies, so no lock is held once
 * they are back.
 */
#include "auth/auth_manager.h"

#include "platform/credential_store.h"

namespace tolv {
namespace {
// A token that will have expired 300 seconds from now is already withheld: at 12:00 one ending at
// 12:04 gives nothing, one ending at 12:06 is handed out.
constexpr std::int64_t kRenewalMarginSeconds = 300;
}

AuthManager::AuthManager()
    : provider_configs_(std::make_shared<RwLock<std::map<GitProvider, OAuthProviderConfig>>>()),
      pending_login_(std::make_shared<RwLock<std::optional<PendingLogin>>>()),
      current_token_(std::make_shared<RwLock<std::optional<AuthToken>>>()),
      flow_lock_(std::make_shared<FifoMutex>()),
      callback_server_stop_(std::make_shared<Mutex<std::function<void()>>>()) {}

void AuthManager::set_provider_config(GitProvider provider, std::string client_id,
                                      std::optional<std::string> client_secret, std::string redirect_uri) {
  (*provider_configs_->write())[provider] =
      OAuthProviderConfig{std::move(client_id), std::move(client_secret), std::move(redirect_uri)};
}

std::optional<OAuthProviderConfig> AuthManager::provider_config(GitProvider provider) const {
  auto configs = provider_configs_->read();
  auto found = configs->find(provider);
  if (found == configs->end()) return std::nullopt;
  return found->second;
}

// Finding no stored token leaves the current one in place. The store is read before the write lock
// is taken, so readers do not wait for it.
void AuthManager::load_stored_token() {
  auto token = load_token_at_startup();
  if (token) *current_token_->write() = std::move(token);
}

std::optional<HostingToken> AuthManager::get_valid_hosting_token() {
  auto token = current_token();
  if (!token) return std::nullopt;
  UtcTime soon = UtcTime::now();
  soon.seconds += kRenewalMarginSeconds;
  // A token close to its expiry needs the refresh grant, which belongs to the sign-in flow.
  if (!token->unexpired(soon)) return std::nullopt;
  return HostingToken{token->provider, token->access_token};
}

std::optional<AuthToken> AuthManager::current_token() const { return *current_token_->read(); }

void AuthManager::stop_callback_server() {
  auto slot = callback_server_stop_->lock();
  // The callback is moved out and the slot emptied, so one installed callback fires at most once.
  // The slot is still locked while it runs.
  auto stop = std::move(*slot);
  *slot = nullptr;
  if (stop) stop();
}

void AuthManager::set_callback_server_stop(std::function<void()> stop) {
  *callback_server_stop_->lock() = std::move(stop);
}

// A failed read, unreadable text, another provider's token and an expired one all give nothing.
// Expiry is tested without the renewal margin, so a token with two minutes left is loaded although
// get_valid_hosting_token withholds it.
std::optional<AuthToken> load_stored_token(GitProvider provider) {
  auto text = platform::credential_read("token_" + std::string(provider_id(provider)));
  if (!text) return std::nullopt;
  auto token = auth_token_from_json(text.value());
  if (!token || token->provider != provider || !token->unexpired(UtcTime::now())) return std::nullopt;
  return std::move(token.value());
}

std::optional<AuthToken> load_token_at_startup() {
  auto active = platform::credential_read("active_provider");
  if (active) {
    auto provider = provider_from_str(active.value());
    if (!provider) return std::nullopt;
    return load_stored_token(provider.value());
  }
  // Only a missing entry leads to the scan below. After any other read error the active provider
  // is unknown, and picking some stored token could sign in to the wrong service.
  if (active.error().kind != platform::CredentialErrorKind::NotFound) return std::nullopt;
  for (auto provider : kAllProviders) {
    if (auto token = load_stored_token(provider)) return token;
  }
  return std::nullopt;
}

}  // namespace tolv
