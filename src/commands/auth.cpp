// Hosting sign-in commands: start and complete a sign-in, status, sign-out, the services'
// client settings and the diagnostics.
#include "commands/command_families.h"
#include "config/settings.h"
#include "logging/log.h"
#include "util/lossy_utf8.h"

namespace tolv {
namespace {

constexpr const char* kCommandsTarget = "tolv_studio::commands::auth";

// The provider and user can be set while authenticated is false: get_auth_status still names the
// stored sign-in when its token is no longer usable.
struct AuthStatus {
  bool authenticated = false;
  std::optional<GitProvider> provider;
  std::optional<UserInfo> user;
};

Json to_json_value(const AuthStatus& status) {
  return Json{{"authenticated", status.authenticated},
              {"provider", status.provider ? Json(provider_id(*status.provider)) : Json(nullptr)},
              {"user", status.user ? to_json_value(*status.user) : Json(nullptr)}};
}

struct AuthProviderInfo {
  GitProvider provider;
  bool configured;
};

// Configured means that a client id is known; a missing secret is not reported here. The message
// names the exact setting to fill in, and is null when there is nothing to fix.
Json to_json_value(const AuthProviderInfo& info) {
  const std::string setting = provider_settings_prefix(info.provider) + "_CLIENT_ID";
  return Json{{"id", provider_id(info.provider)},
              {"name", provider_name(info.provider)},
              {"configured", info.configured},
              {"error_message", info.configured ? Json(nullptr) : Json(setting + " not set in environment")}};
}

struct AuthDiagnostics {
  std::vector<ProviderStatus> providers;  // GitHub, GitLab, Bitbucket
  std::optional<std::string> env_file_path;
};

Json to_json_value(const ProviderStatus& status) {
  return Json{{"configured", status.configured},
              {"client_id_set", status.client_id_set},
              {"client_secret_set", status.client_secret_set},
              {"client_id_preview", status.client_id_preview ? Json(*status.client_id_preview) : Json(nullptr)},
              {"error", status.error ? Json(*status.error) : Json(nullptr)}};
}

// Statuses are matched to providers by position alone, so the list must have an entry for each of
// kAllProviders, in the same order. Each status goes under its provider's id, beside the two
// settings file keys.
Json to_json_value(const AuthDiagnostics& diagnostics) {
  Json object = Json::object();
  for (std::size_t i = 0; i < kAllProviders.size(); ++i) {
    object[std::string(provider_id(kAllProviders[i]))] = to_json_value(diagnostics.providers[i]);
  }
  object["env_file_found"] = diagnostics.env_file_path.has_value();
  object["env_file_path"] = diagnostics.env_file_path ? Json(*diagnostics.env_file_path) : Json(nullptr);
  return object;
}

bool is_listed(const std::vector<GitProvider>& providers, GitProvider provider) {
  return std::find(providers.begin(), providers.end(), provider) != providers.end();
}

// Gives the page the address to open; the sign-in is finished later by complete_oauth_login with
// the code and state token that come back.
Result<Json> start_oauth_login(CommandContext& ctx, std::string provider_text) {
  log::info(kCommandsTarget, "Starting OAuth login for provider: {}", provider_text);
  auto provider = provider_from_str(provider_text);
  if (!provider) return fail("Invalid provider: " + provider.error());
  AuthManager& auth = *ctx.state.auth_manager;
  const std::string setting = provider_settings_prefix(*provider) + "_CLIENT_ID";
  // Settings are consulted only for a provider the manager does not list yet, so a client set
  // through configure_oauth_provider wins over the settings file. A missing secret is passed on as
  // absent and does not stop the sign-in.
  if (!is_listed(auth.configured_providers(), *provider)) {
    if (auto client_id = config::get_setting(setting)) {
      auto secret = config::get_setting(provider_settings_prefix(*provider) + "_CLIENT_SECRET");
      auth.set_provider_config(OAuthProviderConfig{*provider, *client_id, secret, kOnDemandRedirectUri});
    }
  }
  // Asks the manager again instead of remembering the lookup, so one test covers both a provider
  // known from before and one just added. Without a client id the user gets the name of the
  // missing setting.
  if (!is_listed(auth.configured_providers(), *provider)) {
    log::error(kCommandsTarget, "Provider {} not configured. Environment variable {} not set.", provider_id(*provider),
               setting);
    return fail(std::string(provider_name(*provider)) + " OAuth is not configured. Please set the " + setting +
                " environment variable or place it in your Studio configuration .env file (see Diagnostics). "
                "Local Git and TOLV AI sign-in are available without Git-provider OAuth.");
  }
  auto url = auth.begin_oauth_login(*provider);
  if (!url) {
    log::error(kCommandsTarget, "Failed to start OAuth flow: {}", url.error());
    return fail("Failed to start authentication: " + url.error());
  }
  log::info(kCommandsTarget, "OAuth URL generated successfully");
  return Json{{"url", url.value()}};
}

// The git state is locked before the code is exchanged and stays locked until the return, so its
// users cannot run between the new sign-in and the change of network token. A failed exchange
// returns before the network token is touched.
Result<AuthStatus> complete_oauth_login(CommandContext& ctx, std::string code, std::string state_token) {
  auto git = ctx.state.git_state->write();
  AuthManager& auth = *ctx.state.auth_manager;
  auto token = auth.complete_pending_login(code, state_token);
  if (!token) return fail(token.error());
  git->set_network_token(token->provider, token->access_token);
  AuthStatus status;
  // The manager decides whether the new token counts as signed in. One too close to its expiry
  // gives authenticated false and no provider, and the git state is left without a token instead
  // of with one about to fail.
  if (auto valid = auth.get_valid_hosting_token()) {
    git->set_network_token(valid->provider, valid->access_token);
    status.authenticated = true;
    status.provider = valid->provider;
  } else {
    git->clear_network_token();
  }
  status.user = auth.current_auth();
  return status;
}

// More than a query: it also brings the git state's network token into line with the manager, and
// drops the hosting client when no usable token is left.
Result<AuthStatus> get_auth_status(CommandContext& ctx) {
  AuthManager& auth = *ctx.state.auth_manager;
  AuthStatus status;
  {
    // Taken before the manager is asked, the same order as in complete_oauth_login, so the answer
    // and the token installed from it cannot be separated by another sign-in being completed.
    auto git = ctx.state.git_state->write();
    auto valid = auth.get_valid_hosting_token();
    status.authenticated = valid.has_value();
    auto stored = auth.current_token();
    // Falls back to the stored token's provider when that token is not usable. With two minutes
    // left, for instance, authenticated is false but the provider is still named.
    status.provider = valid ? std::optional(valid->provider)
                            : (stored ? std::optional(stored->provider) : std::nullopt);
    status.user = auth.current_auth();
    if (valid) {
      git->set_network_token(valid->provider, valid->access_token);
      return status;
    }
    git->clear_network_token();
  }
  // Reached only without a usable token; a valid sign-in returns above and keeps its client and
  // cached responses. The inner block has ended, so the git state's lock is released before the
  // repository manager's is taken.
  reset_hosting_client(*ctx.state.repo_manager->write());
  return status;
}

// The result of signing out is held back until the network token and the hosting client are gone,
// so a failure there still leaves this process without them. Each lock lasts for its own
// statement, so the two are not held together.
Result<Json> logout(CommandContext& ctx) {
  auto signed_out = ctx.state.auth_manager->sign_out();
  ctx.state.git_state->write()->clear_network_token();
  reset_hosting_client(*ctx.state.repo_manager->write());
  if (!signed_out) return fail(signed_out.error());
  return Json(nullptr);
}

Result<std::vector<AuthProviderInfo>> get_auth_providers(CommandContext& ctx) {
  auto configured = ctx.state.auth_manager->configured_providers();
  std::vector<AuthProviderInfo> providers;
  for (auto provider : kAllProviders) {
    // Looks for a client id in the same two places as start_oauth_login but does not register what
    // it finds. The two must change together, or the page would offer a provider that then refuses
    // to start.
    bool ready = is_listed(configured, provider) ||
                 config::get_setting(provider_settings_prefix(provider) + "_CLIENT_ID").has_value();
    providers.push_back({provider, ready});
  }
  return providers;
}

// An unknown provider fails with the parser's bare message, without the prefix start_oauth_login
// puts before it. The settings file is not written; the client goes to the manager alone.
Result<Json> configure_oauth_provider(CommandContext& ctx, std::string provider_text, std::string client_id,
                                      std::optional<std::string> client_secret) {
  auto provider = provider_from_str(provider_text);
  if (!provider) return fail(provider.error());
  ctx.state.auth_manager->set_provider_config(
      OAuthProviderConfig{*provider, std::move(client_id), std::move(client_secret), kOnDemandRedirectUri});
  return Json(nullptr);
}

Result<AuthDiagnostics> get_auth_diagnostics(CommandContext& ctx) {
  log::info(kCommandsTarget, "Running auth diagnostics...");
  AuthDiagnostics diagnostics;
  // A path's native bytes need not be valid UTF-8, which JSON text requires, so the path is
  // converted for display. It stays absent when no settings file was loaded.
  if (const auto& path = config::loaded_settings_file().path) diagnostics.env_file_path = lossy_utf8(path->native());
  diagnostics.providers = ctx.state.auth_manager->provider_statuses();
  return diagnostics;
}

}  // namespace

void add_auth_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("start_oauth_login", start_oauth_login, arg<std::string>("provider")));
  commands.push_back(define_command("complete_oauth_login", complete_oauth_login, arg<std::string>("code"),
                                    arg<std::string>("stateToken")));
  commands.push_back(define_command("get_auth_status", get_auth_status));
  commands.push_back(define_command("logout", logout));
  commands.push_back(define_command("get_auth_providers", get_auth_providers));
  // Only "clientSecret" may be missing or null; a call without either of the other two keys ends
  // in an ArgError before the command runs.
  commands.push_back(define_command("configure_oauth_provider", configure_oauth_provider, arg<std::string>("provider"),
                                    arg<std::string>("clientId"), arg<std::optional<std::string>>("clientSecret")));
  commands.push_back(define_command("get_auth_diagnostics", get_auth_diagnostics));
}

}  // namespace tolv
