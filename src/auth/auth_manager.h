#pragma once
// The hosting sign-in manager: client settings per service, the signed-in token,
// and the shutdown signal of the local callback server while one runs.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_token.h"
#include "net/http_client.h"
#include "runtime/fifo_mutex.h"
#include "runtime/locked.h"

namespace tolv {

inline constexpr const char* kOAuthRedirectUri = "http://localhost:9845/auth/callback";

struct OAuthProviderConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string redirect_uri;
};

struct PendingLogin {
  GitProvider provider;
  std::string csrf_state;
  std::string pkce_verifier;
};

struct HostingToken {
  GitProvider provider;
  std::string access_token;
};

class AuthManager {
 public:
  AuthManager();

  void set_provider_config(GitProvider provider, std::string client_id, std::optional<std::string> client_secret,
                           std::string redirect_uri);
  std::optional<OAuthProviderConfig> provider_config(GitProvider provider) const;

  // Restores the stored sign-in from the credential store (blocking).
  void load_stored_token();

  // The signed-in provider with a token usable now, or nothing.
  std::optional<HostingToken> get_valid_hosting_token();

  std::optional<AuthToken> current_token() const;

  // Fires the callback server's shutdown signal, when one is set.
  void stop_callback_server();
  // Installed by the sign-in while its callback server runs.
  void set_callback_server_stop(std::function<void()> stop);

  const net::HttpClient& http_client() const { return http_client_; }

 private:
  std::shared_ptr<RwLock<std::map<GitProvider, OAuthProviderConfig>>> provider_configs_;
  std::shared_ptr<RwLock<std::optional<PendingLogin>>> pending_login_;
  std::shared_ptr<RwLock<std::optional<AuthToken>>> current_token_;
  std::shared_ptr<FifoMutex> flow_lock_;  // sign-in steps run one at a time, first come first served
  net::HttpClient http_client_;
  std::shared_ptr<Mutex<std::function<void()>>> callback_server_stop_;
};

// The stored token of one service, kept only when it is that service's and unexpired.
std::optional<AuthToken> load_stored_token(GitProvider provider);
// The token named by "active_provider", or the first stored one when that entry does not exist.
std::optional<AuthToken> load_token_at_startup();

}  // namespace tolv
