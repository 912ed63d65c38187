/*
 * Chooses between the sign-in hint and the masked libgit2 message by searching the message for
 * three fixed, case-sensitive fragments, so a change in libgit2's wording can change which text is
 * shown.
 */
#include "git/remotes/network_failure.h"

#include "git/core/remote_url.h"

namespace tolv::git {

bool is_https_url(std::string_view url) { return url.starts_with("https://"); }

std::string network_failure_message(std::string_view message, std::string_view url, bool has_token) {
  const bool mentions_auth = message.find("authentication") != std::string_view::npos ||
                             message.find("credentials") != std::string_view::npos ||
                             message.find("403") != std::string_view::npos;
  if (!has_token && is_https_url(url) && mentions_auth) return kSyncAuthenticationFailed;
  return sanitize_remote_message(message, url);
}

}  // namespace tolv::git
