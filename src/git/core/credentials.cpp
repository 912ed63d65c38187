/*
 * Answers libgit2's requests for credentials during one network operation and carries its progress
 * and push events to the handlers set by the caller. libgit2 calls the static trampolines with the
 * payload pointer, which they cast back to the RemoteCallbacks object; the credential one then
 * asks the provider that object holds. The provider's flags live as long as the object, so a
 * request repeated after a refusal goes on to the next source, and a new operation needs a new
 * object. The object must outlive any copy of its callback struct, since the payload points to it.
 */
#include "git/core/credentials.h"

#include "git/core/socket_watch.h"
#include "git/core/credential_helper.h"
#include "util/unicode_text.h"

namespace tolv::git {

std::string_view provider_host(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub: return "github.com";
    case GitProvider::GitLab: return "gitlab.com";
    case GitProvider::Bitbucket: return "bitbucket.org";
  }
  return {};
}

std::string_view provider_token_username(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub: return "x-access-token";
    case GitProvider::GitLab: return "oauth2";
    case GitProvider::Bitbucket: return "x-token-auth";
  }
  return {};
}

bool token_allowed_for(std::string_view url, GitProvider provider) {
  constexpr std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  std::string_view host = url.substr(scheme.size());
  host = host.substr(0, host.find('/'));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  // provider_host gives an empty text for a value outside its cases, so an empty host has to be
  // ruled out or the two would compare equal.
  return !host.empty() && ascii_lowercase(host) == provider_host(provider);
}

GitResult<Credential> CredentialProvider::credentials_callback(std::string_view url, const char* username_from_url,
                                                               unsigned allowed) {
  ensure_libgit2();
  std::optional<std::string> url_username;
  if (username_from_url != nullptr && *username_from_url != '\0') url_username = username_from_url;
  const std::string username = url_username            ? *url_username
                                : token_                ? std::string(provider_token_username(token_->provider))
                                                        : std::string("git");
  const bool token_usable = token_ && token_allowed_for(url, token_->provider);

  Credential credential;
  if ((allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) != 0) {
    if (config_ && !helper_offered_) {
      // The helpers are given the URL's own user name or none, not the fallback chosen above,
      // which would narrow their search to a name nobody configured. Without an answer the flag
      // stays down and the token is tried in the same request.
      if (auto answer = ask_credential_helpers(config_.get(), url, url_username)) {
        if (git_credential_userpass_plaintext_new(out(credential), answer->username.c_str(),
                                                  answer->password.c_str()) == 0) {
          helper_offered_ = true;
          return credential;
        }
      }
    }
    if (token_usable && !token_offered_) {
      if (git_credential_userpass_plaintext_new(out(credential), username.c_str(), token_->access_token.c_str()) == 0) {
        token_offered_ = true;
        return credential;
      }
    }
  }
  if ((allowed & GIT_CREDENTIAL_SSH_KEY) != 0 && !agent_offered_) {
    if (git_credential_ssh_key_from_agent(out(credential), username.c_str()) == 0) {
      agent_offered_ = true;
      return credential;
    }
  }
  if ((allowed & GIT_CREDENTIAL_DEFAULT) != 0 && !default_offered_) {
    if (git_credential_default_new(out(credential)) == 0) {
      default_offered_ = true;
      return credential;
    }
  }
  // Reached when each permitted source has been used or has nothing to give, or when `allowed`
  // names none of the kinds handled here. The error ends libgit2's cycle of asking again after
  // each refusal.
  return fail(GitError::generic(kAuthenticationFailed));
}

RemoteCallbacks::RemoteCallbacks(Config config, std::optional<NetworkToken> token)
    : provider_(std::move(config), std::move(token)) {
  ensure_libgit2();
  git_remote_init_callbacks(&raw_, GIT_REMOTE_CALLBACKS_VERSION);
  raw_.credentials = &RemoteCallbacks::credential_trampoline;
  raw_.payload = this;
}

void RemoteCallbacks::on_transfer_progress(std::function<bool(const git_indexer_progress&)> report) {
  transfer_progress_ = std::move(report);
  // The C pointer is set only along with a non-empty handler, which lets the trampoline call it
  // unchecked. Set handlers before copying raw(): an earlier copy keeps the old pointer.
  raw_.transfer_progress = transfer_progress_ ? &RemoteCallbacks::transfer_trampoline : nullptr;
}

int RemoteCallbacks::credential_trampoline(git_credential** out_credential, const char* url,
                                           const char* username_from_url, unsigned int allowed, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  // A credential helper may take its time; over ssh the connection waits open meanwhile.
  LocalWorkScope asking;
  // A string_view cannot be built from a null pointer, so a missing URL becomes an empty one,
  // which token_allowed_for refuses.
  auto credential = self->provider_.credentials_callback(url != nullptr ? url : "", username_from_url, allowed);
  if (!credential) {
    // libgit2 takes a failure as a return code plus a message kept per thread, so the error is
    // split into the two. On success release() passes ownership to libgit2, which frees the
    // credential.
    git_error_set_str(credential.error().klass, credential.error().message.c_str());
    return credential.error().code;
  }
  *out_credential = credential->release();
  return 0;
}

int RemoteCallbacks::transfer_trampoline(const git_indexer_progress* stats, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  return self->transfer_progress_(*stats) ? 0 : -1;
}

void RemoteCallbacks::on_push_update_reference(PushUpdateReference report) {
  push_update_reference_ = std::move(report);
  raw_.push_update_reference = push_update_reference_ ? &RemoteCallbacks::push_update_trampoline : nullptr;
}

void RemoteCallbacks::on_push_negotiation(PushNegotiation check) {
  push_negotiation_ = std::move(check);
  raw_.push_negotiation = push_negotiation_ ? &RemoteCallbacks::negotiation_trampoline : nullptr;
}

int RemoteCallbacks::push_update_trampoline(const char* refname, const char* status, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  self->push_update_reference_(refname, status);
  return 0;
}

int RemoteCallbacks::negotiation_trampoline(const git_push_update** updates, size_t count, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  auto verdict = self->push_negotiation_(updates, count);
  if (verdict) return 0;
  // libgit2 cannot carry a zero byte in its message; cut the text there.
  std::string message = verdict.error().message.substr(0, verdict.error().message.find('\0'));
  // Also covers a message that begins with a zero byte: find gives 0 and the cut leaves nothing.
  if (message.empty()) message = "Push refused";
  git_error_set_str(verdict.error().klass, message.c_str());
  return GIT_EUSER;
}

std::unique_ptr<RemoteCallbacks> remote_callbacks(Config config, std::optional<NetworkToken> token) {
  Config copy;
  // If the snapshot fails, `copy` stays null and the provider skips the helpers, while the other
  // sources still work. The error is cleared so that it is not reported for a later failure.
  if (config && git_config_snapshot(out(copy), config.get()) < 0) git_error_clear();
  return std::make_unique<RemoteCallbacks>(std::move(copy), std::move(token));
}

std::unique_ptr<RemoteCallbacks> remote_callbacks(git_repository* repo, std::optional<NetworkToken> token) {
  Config copy;
  if (git_repository_config_snapshot(out(copy), repo) < 0) git_error_clear();
  return std::make_unique<RemoteCallbacks>(std::move(copy), std::move(token));
}

}  // namespace tolv::git
