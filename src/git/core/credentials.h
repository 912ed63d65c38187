#pragma once
// Network credentials for every Git network operation: the configured credential helper, the
// signed-in hosting token (HTTPS to its own provider's host only), the SSH agent and the default
// credential, in that order. Within one operation a credential that was refused is not offered
// again, so a wrong password ends in the failure message instead of a loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git/core/git_provider.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/session.h"

namespace tolv::git {

inline constexpr const char* kAuthenticationFailed =
    "Authentication failed. Configure a Git credential helper, SSH agent, or Tolv OAuth account.";

// The one host each provider's token may be sent to, and the user name sent with it.
std::string_view provider_host(GitProvider provider);
std::string_view provider_token_username(GitProvider provider);

// True when the token may go to this URL: "https://" exactly and the provider's own host.
bool token_allowed_for(std::string_view url, GitProvider provider);

class CredentialProvider {
 public:
  CredentialProvider(Config config, std::optional<NetworkToken> token)
      : config_(std::move(config)), token_(std::move(token)) {}

  // One credential for the URL, or the failure message. `allowed` holds libgit2's
  // GIT_CREDENTIAL_* bits; `username_from_url` may be null.
  GitResult<Credential> credentials_callback(std::string_view url, const char* username_from_url, unsigned allowed);

 private:
  Config config_;
  std::optional<NetworkToken> token_;
  bool helper_offered_ = false;
  bool token_offered_ = false;
  bool agent_offered_ = false;
  bool default_offered_ = false;
};

// libgit2's remote callbacks for one network operation, with the credential provider installed.
// Not movable: libgit2 is handed a pointer to it.
class RemoteCallbacks {
 public:
  RemoteCallbacks(Config config, std::optional<NetworkToken> token);
  RemoteCallbacks(const RemoteCallbacks&) = delete;
  RemoteCallbacks& operator=(const RemoteCallbacks&) = delete;

  // For fetch, push and clone options (copy the struct; it points back here).
  const git_remote_callbacks& raw() const { return raw_; }

  // Transfer reports; returning false cancels the operation.
  void on_transfer_progress(std::function<bool(const git_indexer_progress&)> report);

  // Push: each reference's verdict from the remote (status null when accepted), and the
  // negotiated updates before anything is sent (an error stops the push with its message).
  using PushUpdateReference = std::function<void(const char* refname, const char* status)>;
  using PushNegotiation = std::function<GitStatus(const git_push_update** updates, size_t count)>;
  void on_push_update_reference(PushUpdateReference report);
  void on_push_negotiation(PushNegotiation check);

 private:
  static int credential_trampoline(git_credential** out, const char* url, const char* username_from_url,
                                   unsigned int allowed, void* payload);
  static int transfer_trampoline(const git_indexer_progress* stats, void* payload);
  static int push_update_trampoline(const char* refname, const char* status, void* payload);
  static int negotiation_trampoline(const git_push_update** updates, size_t count, void* payload);

  CredentialProvider provider_;
  std::function<bool(const git_indexer_progress&)> transfer_progress_;
  PushUpdateReference push_update_reference_;
  PushNegotiation push_negotiation_;
  git_remote_callbacks raw_;
};

// The callback set for one operation over a copy of the configuration (a snapshot, read once:
// nothing written meanwhile changes what the helpers are looked up in) and the token.
std::unique_ptr<RemoteCallbacks> remote_callbacks(Config config, std::optional<NetworkToken> token);
// The same over a snapshot of the repository's configuration (none when it cannot be read).
std::unique_ptr<RemoteCallbacks> remote_callbacks(git_repository* repo, std::optional<NetworkToken> token);

}  // namespace tolv::git
