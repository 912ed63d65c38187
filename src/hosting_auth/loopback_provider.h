#pragma once
// Sign-in options for a stand-in provider on the loopback interface, as the command host uses for
// checks against local fakes.
#include <optional>
#include <string>

#include "hosting_auth/auth_manager.h"

namespace tolv {

// Every service's token and user requests go to `origin` ("/token", "/user"); the authorisation
// address stays the service's own, since only the user's browser visits it. The callback server
// takes any free port. No options unless `origin` is an http(s) address on a loopback host.
std::optional<AuthManagerOptions> loopback_provider_options(const std::string& origin);

}  // namespace tolv
