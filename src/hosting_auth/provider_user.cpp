/*
 * Asks a hosting service for the signed-in user and maps its JSON to a UserInfo. fetch_user_info
 * sends the request and parses the body, then user_info_from_reply picks the members that the
 * given provider uses. The small helpers turn absent or mistyped members into nullopt, so such
 * gaps do not fail the call.
 */
#include "hosting_auth/provider_user.h"

#include "json/parse.h"

namespace tolv {
namespace {

std::optional<std::string> text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An integer that fits a signed 64-bit value, in decimal.
std::optional<std::string> integer_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // is_number_integer also holds for unsigned values, so this branch has to exclude them to leave
  // the negative numbers.
  if (found->is_number_integer() && !found->is_number_unsigned()) return std::to_string(found->get<std::int64_t>());
  // 9223372036854775807 is accepted, while 9223372036854775808 counts as missing.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return std::to_string(found->get<std::uint64_t>());
  }
  return std::nullopt;
}

// Bitbucket nests the address as links.avatar.href, and each level is checked because `find` and
// `end` need an object to be meaningful.
std::optional<std::string> bitbucket_avatar(const Json& object) {
  auto links = object.find("links");
  if (links == object.end() || !links->is_object()) return std::nullopt;
  auto avatar = links->find("avatar");
  if (avatar == links->end() || !avatar->is_object()) return std::nullopt;
  return text_member(*avatar, "href");
}

}  // namespace

// `id` and `username` fall back to empty strings, while the optional fields stay unset. A reply
// that is not an object gives a UserInfo with nothing filled in.
UserInfo user_info_from_reply(GitProvider provider, const Json& reply) {
  UserInfo user;
  if (!reply.is_object()) return user;
  switch (provider) {
    case GitProvider::GitHub:
    case GitProvider::GitLab:
      // GitHub and GitLab number their users, whereas Bitbucket's uuid is text, hence the
      // different helper below.
      user.id = integer_member(reply, "id").value_or("");
      user.username = text_member(reply, provider == GitProvider::GitHub ? "login" : "username").value_or("");
      user.avatar_url = text_member(reply, "avatar_url");
      user.name = text_member(reply, "name");
      break;
    case GitProvider::Bitbucket:
      user.id = text_member(reply, "uuid").value_or("");
      user.username = text_member(reply, "username").value_or("");
      user.avatar_url = bitbucket_avatar(reply);
      user.name = text_member(reply, "display_name");
      break;
  }
  user.email = text_member(reply, "email");
  return user;
}

Result<UserInfo> fetch_user_info(const net::HttpClient& client, const std::string& user_url, GitProvider provider,
                                 const std::string& access_token) {
  // A line break would end the header early and let the rest of the token be read as further
  // headers. NUL needs its own search because the C string given to find_first_of ends at the
  // first NUL.
  if (access_token.find_first_of("\r\n") != std::string::npos || access_token.find('\0') != std::string::npos) {
    return fail("failed to build the request: the token is not a valid header value");
  }
  net::HttpRequest request;
  request.url = user_url;
  request.headers = {{"Authorization", "Bearer " + access_token}};
  // GitHub's API refuses requests without a User-Agent.
  if (provider == GitProvider::GitHub) request.headers.emplace_back("User-Agent", "Tolv-Agent");
  auto response = client.send(request);
  if (!response) return fail(response.error());
  auto body = parse_json(response->body);
  if (!body) return fail("error decoding response body: " + body.error());
  return user_info_from_reply(provider, body.value());
}

}  // namespace tolv
