#pragma once
// Git's credential-helper protocol: the helpers that the configuration names for a URL are run
// in turn with the action "get"; the first that answers a user name and a password wins.
// libgit2 has no helper support of its own. Blocking.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

struct UserPassword {
  std::string username;
  std::string password;
};

// What a helper is told about the URL ("protocol", "host", "path", "username").
struct CredentialRequest {
  std::string protocol;
  std::string host;  // with the port when the URL gives one
  std::string path;  // without the leading "/"
  std::optional<std::string> username;
};

// Splits a URL for the protocol; nothing for a URL without "://".
std::optional<CredentialRequest> credential_request_for(std::string_view url);

// The configured helpers for the URL, in the order they are asked (an empty value clears those
// configured before it), and the shell command each one runs.
std::vector<std::string> configured_helpers(git_config* config, std::string_view url);
std::string helper_command(std::string_view helper);

// Asks the helpers; `username` is the URL's own user name.
std::optional<UserPassword> ask_credential_helpers(git_config* config, std::string_view url,
                                                   const std::optional<std::string>& username);

}  // namespace tolv::git
