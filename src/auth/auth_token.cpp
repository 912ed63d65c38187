/*
 * Turns the signed-in token and its user record into JSON and back, and reads the times written in
 * it. Reading goes field by field and stops at the first bad one, whose message becomes the
 * failure of the whole token, so a half-filled token is not returned. Times are held as UTC
 * seconds plus nanoseconds.
 */
#include "auth/auth_token.h"

#include <cstdio>
#include <ctime>

#include "json/encode.h"
#include "json/parse.h"

namespace tolv {
namespace {

// Absent is written as null, not left out, so the object has the same keys whatever is set.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// null or missing gives absent, a string gives the text, anything else is unreadable.
Result<std::optional<std::string>> read_optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(std::string("invalid type for ") + key + ", expected a string");
  return std::optional<std::string>(found->get<std::string>());
}

// Here null fails as a wrong type, where the optional reader takes it as absent. An empty string
// passes.
Result<std::string> read_required_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!found->is_string()) return fail(std::string("invalid type for ") + key + ", expected a string");
  return found->get<std::string>();
}

Result<UserInfo> user_from_json(const Json& object) {
  if (!object.is_object()) return fail("invalid type, expected struct UserInfo");
  auto id = read_required_text(object, "id");
  if (!id) return fail(id.error());
  auto username = read_required_text(object, "username");
  if (!username) return fail(username.error());
  UserInfo user{id.value(), username.value(), {}, {}, {}};
  // Each key is paired with the address of the field it fills, so the three optional texts share
  // one reading and error path.
  for (auto [key, slot] : {std::pair{"email", &user.email}, {"avatar_url", &user.avatar_url}, {"name", &user.name}}) {
    auto value = read_optional_text(object, key);
    if (!value) return fail(value.error());
    *slot = value.value();
  }
  return user;
}

}  // namespace

UtcTime UtcTime::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down keeps the remainder from 0 to 999999999 even before 1970: a clock at -0.25 s
  // gives seconds -1 and nanos 750000000.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {seconds.count(), static_cast<std::uint32_t>(std::chrono::nanoseconds(since - seconds).count())};
}

Json to_json_value(const UserInfo& user) {
  return Json{{"id", user.id},
              {"username", user.username},
              {"email", optional_text(user.email)},
              {"avatar_url", optional_text(user.avatar_url)},
              {"name", optional_text(user.name)}};
}

// The provider is written with provider_name and read back by provider_from_name in
// auth_token_from_json, so the two must stay a matching pair. The key of the credential entry uses
// provider_id instead.
Json to_json_value(const AuthToken& token) {
  return Json{{"provider", provider_name(token.provider)},
              {"access_token", token.access_token},
              {"refresh_token", optional_text(token.refresh_token)},
              {"expires_at", token.expires_at ? Json(format_rfc3339(token.expires_at->seconds, token.expires_at->nanos))
                                              : Json(nullptr)},
              {"user_info", token.user_info ? to_json_value(*token.user_info) : Json(nullptr)}};
}

Result<AuthToken> auth_token_from_json(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail("invalid JSON, expected struct AuthToken");
  const Json& object = parsed.value();
  auto provider_text = read_required_text(object, "provider");
  if (!provider_text) return fail(provider_text.error());
  auto provider = provider_from_name(provider_text.value());
  if (!provider) return fail("unknown variant `" + provider_text.value() + "`");
  auto access = read_required_text(object, "access_token");
  if (!access) return fail(access.error());
  AuthToken token{*provider, access.value(), {}, {}, {}};
  auto refresh = read_optional_text(object, "refresh_token");
  if (!refresh) return fail(refresh.error());
  token.refresh_token = refresh.value();
  auto expires = read_optional_text(object, "expires_at");
  if (!expires) return fail(expires.error());
  // A time that is present but unreadable fails the token. Dropping it would make the token look
  // like one stored without an expiry.
  if (expires.value()) {
    token.expires_at = parse_rfc3339(*expires.value());
    if (!token.expires_at) return fail("expires_at: expected an RFC 3339 formatted date and time string");
  }
  // The user record may be missing or null, but one that is present must have its id and username.
  if (auto user = object.find("user_info"); user != object.end() && !user->is_null()) {
    auto parsed = user_from_json(*user);
    if (!parsed) return fail(parsed.error());
    token.user_info = parsed.value();
  }
  return token;
}

// Takes date, separator, time, an optional fraction and a required zone, and gives UTC. For
// example "2024-05-01T12:00:00.25+02:00" becomes 10:00:00 UTC with nanos 250000000.
std::optional<UtcTime> parse_rfc3339(const std::string& text) {
  int year, month, day, hour, minute, second, consumed = 0;
  // The %n count is not among the six fields sscanf reports, so it is tested separately. It must
  // be 19: "2024-5-01T12:00:00" fills all six fields but stops at 18 and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 || consumed != 19) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t digits = 0;
    ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Digits after the ninth are passed over, which cuts the fraction to whole nanoseconds and
      // keeps the value within 32 bits.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    // The length test in the branch condition leaves exactly six characters here, so both
    // two-character pieces lie inside the text.
    int sign = text[pos] == '-' ? -1 : 1;
    int off_hours = std::stoi(text.substr(pos + 1, 2));
    int off_minutes = std::stoi(text.substr(pos + 4, 2));
    offset_seconds = sign * (off_hours * 3600 + off_minutes * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone. A second of 60 is let through for leap seconds, and timegm
  // carries it into the next minute.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm reads the fields as UTC whatever the local time zone, where mktime would shift them.
  // Subtracting the offset then gives true UTC: 12:00 at -05:00 becomes 17:00.
  return UtcTime{static_cast<std::int64_t>(timegm(&utc)) - offset_seconds, nanos};
}

}  // namespace tolv
