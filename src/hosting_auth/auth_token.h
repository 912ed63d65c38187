#pragma once
// The hosting sign-in session and its user, with their stored JSON form.
#include <chrono>
#include <optional>
#include <string>

#include "git/core/git_provider.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct UserInfo {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::optional<std::string> name;
};

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcTime&) const = default;
  static UtcTime now();
};

struct AuthToken {
  GitProvider provider;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<UtcTime> expires_at;
  std::optional<UserInfo> user_info;

  bool unexpired(UtcTime now) const { return !expires_at || *expires_at > now; }
};

Json to_json_value(const UserInfo& user);
Json to_json_value(const AuthToken& token);
Result<AuthToken> auth_token_from_json(const std::string& text);

// RFC 3339 with any offset, converted to UTC.
std::optional<UtcTime> parse_rfc3339(const std::string& text);

}  // namespace tolv
