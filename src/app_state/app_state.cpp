/*
 * Builds the program's shared services and wires them together. The account manager gets its
 * provider settings and then loads its stored token, the Git state takes a valid hosting token
 * from it, and the MCP manager is initialized on a background task while the rest is put together.
 * Shared pointers let that task and the token callback keep the services they use alive.
 */
#include "app_state/app_state.h"

#include "config/settings.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "mcp/mcp_lifecycle.h"

namespace tolv {
namespace {

constexpr const char* kStateTarget = "tolv_studio::app_state";

void configure_hosting_providers(AuthManager& auth) {
  for (auto provider : kAllProviders) {
    const std::string prefix = provider_settings_prefix(provider);
    auto client_id = config::get_setting(prefix + "_CLIENT_ID");
    // A provider without a client ID is skipped, and the loop goes on, so one missing setting does
    // not affect the other providers.
    if (!client_id) {
      log::warn(kAuthLogTarget, "{}_CLIENT_ID not set - {} OAuth will not be available", prefix, provider_name(provider));
      continue;
    }
    // The secret is not checked: the client ID alone decides whether a provider is set up.
    auto client_secret = config::get_setting(prefix + "_CLIENT_SECRET");
    log::info(kAuthLogTarget, "Configuring {} OAuth", provider_name(provider));
    auth.set_provider_config(OAuthProviderConfig{provider, *client_id, client_secret, kStartupRedirectUri});
  }
}

std::unique_ptr<BackgroundTask> start_mcp_init_task(std::shared_ptr<mcp::McpManager> manager) {
  // The lambda captures the shared pointer by value, so the manager lives as long as the task may
  // use it.
  return std::make_unique<BackgroundTask>([manager](const CancelToken& cancel) {
    auto outcome = mcp::init_mcp_manager(*manager, cancel);
    // After a cancellation the outcome says nothing about the servers, so neither message is
    // logged.
    if (cancel.cancelled()) return;
    if (outcome) {
      log::info(kStateTarget, "MCP Manager initialized successfully with {} tools available",
                mcp::tool_count(*manager));
    } else {
      log::warn(kStateTarget, "MCP initialization failed: {}. MCP features will be unavailable.", outcome.error());
    }
  });
}

}  // namespace

AppState build_app_state(AuthManagerOptions auth_options) {
  auto auth = std::make_shared<AuthManager>(std::move(auth_options));
  configure_hosting_providers(*auth);
  auth->load_stored_token();

  auto git_state = std::make_shared<RwLock<git::GitState>>();
  // Having no valid token is not an error; the Git state then simply starts without one.
  if (auto token = auth->get_valid_hosting_token()) {
    git_state->write()->set_network_token(token->provider, token->access_token);
    log::info(kStateTarget, "Git auth token loaded from existing session");
  }

  auto mcp_manager = mcp::create_mcp_manager(mcp::McpConfig{});
  auto mcp_init_task =
      std::make_shared<Mutex<std::unique_ptr<BackgroundTask>>>(start_mcp_init_task(mcp_manager));

  auto file_service = std::make_shared<FileService>();
  auto file_watcher = std::make_shared<Mutex<FileWatcher>>(FileWatcher(WatcherConfig{}));

  // Asks the account manager on each call instead of keeping the token read above, so a token that
  // changes after the start is picked up.
  auto hosting_token = [auth]() -> std::optional<git::NetworkToken> {
    auto token = auth->get_valid_hosting_token();
    if (!token) return std::nullopt;
    return git::NetworkToken{token->provider, std::move(token->access_token)};
  };
  // The values follow the order of AppState's fields. auth and mcp_manager are moved only here,
  // after the callback and the task have taken their own references.
  return AppState{
      {std::move(git_state), std::make_shared<FifoMutex>(), std::move(hosting_token)},
      std::move(file_service),
      std::move(file_watcher),
      std::make_shared<std::atomic<std::uint64_t>>(0),
      std::make_shared<Mutex<std::optional<HttpAiBackend>>>(),
      std::move(mcp_init_task),
      std::move(auth),
      std::make_shared<RwLock<RepoManager>>(),
      std::move(mcp_manager),
  };
}

}  // namespace tolv
