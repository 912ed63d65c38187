#pragma once
// The text a failed fetch or push shows: the sign-in hint for an HTTPS authentication failure
// while no hosting token is held, else libgit2's message with the remote URL masked.
#include <string>
#include <string_view>

namespace tolv::git {

inline constexpr const char* kSyncAuthenticationFailed =
    "Authentication failed. Configure a Git credential helper or SSH agent, or sign in via Settings > "
    "Authentication.";

// "https://" exactly, case-sensitive.
bool is_https_url(std::string_view url);

// `message` is libgit2's message alone (no class or code).
std::string network_failure_message(std::string_view message, std::string_view url, bool has_token);

}  // namespace tolv::git
