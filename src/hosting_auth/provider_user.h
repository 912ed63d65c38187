#pragma once
// Who the signed-in user is, asked of the hosting service right after a code exchange.
#include <string>

#include "hosting_auth/auth_token.h"
#include "net/http_client.h"

namespace tolv {

// Maps a service's user record to a UserInfo; members of the wrong type count as missing.
UserInfo user_info_from_reply(GitProvider provider, const Json& reply);

// GET the service's user endpoint with the bearer token; the reply's status is not examined.
Result<UserInfo> fetch_user_info(const net::HttpClient& client, const std::string& user_url, GitProvider provider,
                                 const std::string& access_token);

}  // namespace tolv
