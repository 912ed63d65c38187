/*
 * Keeps one token entry per provider in the platform's credential storage, plus an
 * "active_provider" entry naming the one written last. Startup follows that entry to the token, or
 * tries each provider if the entry does not exist. Loading reports every problem as no token,
 * while writing and clearing return the error text.
 */
#include "hosting_auth/token_store.h"

#include "json/encode.h"

namespace tolv {

std::string token_entry_name(GitProvider provider) { return "token_" + std::string(provider_id(provider)); }

// The token goes first, so a failed token write leaves the active entry unchanged. If the second
// write fails, the new token stays stored although the call reports failure.
Status<> TokenStore::write_token(const AuthToken& token) const {
  auto text = encode_json(to_json_value(token));
  if (!text) return fail(text.error());
  if (auto written = platform::credential_write(service_, token_entry_name(token.provider), text.value()); !written) {
    return fail(written.error().message);
  }
  if (auto written = platform::credential_write(service_, "active_provider", std::string(provider_id(token.provider)));
      !written) {
    return fail(written.error().message);
  }
  return ok_unit;
}

std::optional<AuthToken> TokenStore::load_stored_token(GitProvider provider) const {
  auto text = platform::credential_read(service_, token_entry_name(provider));
  if (!text) return std::nullopt;
  auto token = auth_token_from_json(text.value());
  // The provider inside the token must match the entry it was read from. A mismatched or expired
  // token is ignored, not deleted.
  if (!token || token->provider != provider || !token->unexpired(UtcTime::now())) return std::nullopt;
  return std::move(token.value());
}

std::optional<AuthToken> TokenStore::load_token_at_startup() const {
  auto active = platform::credential_read(service_, "active_provider");
  if (active) {
    auto provider = provider_from_str(active.value());
    // An existing active entry is decisive: if its name is unknown or its token unusable, no other
    // provider is tried.
    if (!provider) return std::nullopt;
    return load_stored_token(provider.value());
  }
  // A read error other than NotFound does not show that the entry is absent, so it does not lead
  // to the search below.
  if (active.error().kind != platform::CredentialErrorKind::NotFound) return std::nullopt;
  for (auto provider : kAllProviders) {
    if (auto token = load_stored_token(provider)) return token;
  }
  return std::nullopt;
}

// Carries on after a failed deletion so that as many entries as possible go, then reports the
// failures together, joined by "; ". An entry that was not there counts as removed.
Status<> TokenStore::clear_stored_tokens() const {
  std::string failures;
  auto remove = [&](const std::string& entry, const std::string& label) {
    auto removed = platform::credential_delete(service_, entry);
    if (removed || removed.error().kind == platform::CredentialErrorKind::NotFound) return;
    failures += (failures.empty() ? "" : "; ") + label + ": " + removed.error().message;
  };
  for (auto provider : kAllProviders) remove(token_entry_name(provider), std::string(provider_id(provider)));
  remove("active_provider", "active provider");
  if (failures.empty()) return ok_unit;
  return fail("Could not clear all stored OAuth tokens: " + failures);
}

}  // namespace tolv
