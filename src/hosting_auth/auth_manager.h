#pragma once
// The hosting sign-in manager: client settings per service, the sign-in in progress, the
// signed-in token, the lock that runs sign-in steps one at a time, and the local callback server.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting_auth/auth_token.h"
#include "hosting_auth/callback_server.h"
#include "hosting_auth/oauth_client.h"
#include "hosting_auth/token_store.h"
#include "net/http_client.h"
#include "concurrency/fifo_mutex.h"
#include "concurrency/locked.h"

namespace tolv {

struct PendingLogin {
  GitProvider provider;
  std::string csrf_state;
  std::string pkce_verifier;
};

struct HostingToken {
  GitProvider provider;
  std::string access_token;
};

// Where the manager reaches the services, listens for callbacks and keeps its tokens; the
// defaults are the real ones, tests point them at loopback.
struct AuthManagerOptions {
  std::map<GitProvider, ProviderEndpoints> endpoints = default_provider_endpoints();
  int callback_port = kCallbackPort;  // 0: any free port
  platform::CredentialService credential_service;
};

// One provider's line of the sign-in diagnostics.
struct ProviderStatus {
  bool configured = false;
  bool client_id_set = false;
  bool client_secret_set = false;
  std::optional<std::string> client_id_preview;
  std::optional<std::string> error;
};

// The manager's data, shared with the callback server's route.
struct AuthShared;

class AuthManager {
 public:
  explicit AuthManager(AuthManagerOptions options = {});
  ~AuthManager();  // stops a running callback server
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  void set_provider_config(OAuthProviderConfig config);
  std::vector<GitProvider> configured_providers() const;
  std::optional<OAuthProviderConfig> provider_config(GitProvider provider) const;
  // The diagnostics of each service, in the fixed order, read under one lock.
  std::vector<ProviderStatus> provider_statuses() const;

  // Records the pending login, makes sure the callback server runs and answers the authorisation URL.
  Result<std::string> begin_oauth_login(GitProvider provider);
  // Completes the pending login with a code the page handed over.
  Result<AuthToken> complete_pending_login(const std::string& code, const std::string& state_token);
  // The signed-in service and a usable access token, renewed first when it expires within 300 s.
  std::optional<HostingToken> get_valid_hosting_token();
  // Abandons a sign-in in progress, stops the callback server, forgets and deletes the tokens.
  Status<> sign_out();

  // Writes the token to the credential store, then makes it the current token.
  Status<> store_auth_token(const AuthToken& token);
  // Start-up: the stored sign-in becomes the current token (blocking).
  void load_stored_token();

  std::optional<UserInfo> current_auth() const;
  std::optional<AuthToken> current_token() const;

  // Fires the callback server's shutdown signal, when one is set; never waits for the stop.
  void stop_callback_server();
  // Puts a stop action into the callback-server cell, as a server start does.
  void set_callback_server_stop(std::function<void()> stop);
  // The port the running callback server was bound to.
  std::optional<int> callback_server_port() const;

  const net::HttpClient& http_client() const;
  const TokenStore& token_store() const;

 private:
  Status<> refresh_if_expiring();
  Status<> refresh_access_token(GitProvider provider, const std::string& refresh_token,
                                const std::optional<UserInfo>& user);

  std::shared_ptr<AuthShared> shared_;
};

}  // namespace tolv
