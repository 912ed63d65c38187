#pragma once
// The sign-in's entries in the credential store: one token per service ("token_github", ...) and
// "active_provider", the service whose token was stored last.
#include <optional>
#include <string>

#include "hosting_auth/auth_token.h"
#include "platform/credential_store.h"
#include "util/result.h"

namespace tolv {

class TokenStore {
 public:
  explicit TokenStore(platform::CredentialService service = {}) : service_(std::move(service)) {}

  // Writes the token's JSON under its service's entry, then that service's id as "active_provider";
  // the first failure ends the writes and its message is the error. Blocking.
  Status<> write_token(const AuthToken& token) const;

  // The stored token of one service, kept only when it is that service's and unexpired. Blocking.
  std::optional<AuthToken> load_stored_token(GitProvider provider) const;
  // The token named by "active_provider", or the first stored one when that entry does not exist.
  std::optional<AuthToken> load_token_at_startup() const;

  // Deletes every token entry and "active_provider"; a missing entry counts as deleted. Blocking.
  Status<> clear_stored_tokens() const;

  const platform::CredentialService& service() const { return service_; }

 private:
  platform::CredentialService service_;
};

std::string token_entry_name(GitProvider provider);

}  // namespace tolv
