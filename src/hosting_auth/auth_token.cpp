/*
 * Converts sign-in tokens and user profiles to and from JSON, and RFC 3339 text to UTC seconds and
 * nanoseconds. auth_token_from_json parses the text, wraps it in TokenFields and reads one member
 * after another, returning the first failure instead of a partial token. The names and positions
 * it reads by have to agree with the keys to_json_value writes, or stored tokens become
 * unreadable.
 */
#include "hosting_auth/auth_token.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "json/encode.h"
#include "json/parse.h"
#include "json/to_json.h"

namespace tolv {
namespace {


// A record's members, read from an object by name or from an array by position.
class TokenFields {
 public:
  static Result<TokenFields> of(const Json& value, const char* record, std::size_t field_count) {
    if (value.is_object()) return TokenFields(value, false);
    if (value.is_array()) {
      // The exact count is what keeps find within the array, as its positions run from 0 to
      // field_count - 1. For an object nothing is counted: extra keys are ignored and missing ones
      // are left to the readers.
      if (value.size() != field_count) {
        return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + record + " with " +
                    std::to_string(field_count) + " elements");
      }
      return TokenFields(value, true);
    }
    return fail(std::string("invalid type, expected struct ") + record);
  }

  // The member, or null when the object lacks it.
  const Json* find(const char* key, std::size_t position) const {
    if (positional_) return &value_->at(position);
    auto found = value_->find(key);
    return found == value_->end() ? nullptr : &*found;
  }

 private:
  // Keeps a pointer and no copy, so the Json value must outlive this object and the pointers find
  // returns.
  TokenFields(const Json& value, bool positional) : value_(&value), positional_(positional) {}
  const Json* value_;
  bool positional_;
};

// null or missing gives absent, a string gives the text, anything else is unreadable.
Result<std::optional<std::string>> read_optional_text(const TokenFields& fields, const char* key,
                                                      std::size_t position) {
  const Json* found = fields.find(key, position);
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(std::string("invalid type for ") + key + ", expected a string");
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> read_required_text(const TokenFields& fields, const char* key, std::size_t position) {
  const Json* found = fields.find(key, position);
  // Absent and null are told apart: a missing key reports a missing field, while null fails the
  // string test below as a wrong type.
  if (found == nullptr) return fail(std::string("missing field `") + key + "`");
  if (!found->is_string()) return fail(std::string("invalid type for ") + key + ", expected a string");
  return found->get<std::string>();
}

Result<UserInfo> user_from_json(const Json& value) {
  auto fields = TokenFields::of(value, "UserInfo", 5);
  if (!fields) return fail(fields.error());
  auto id = read_required_text(*fields, "id", 0);
  if (!id) return fail(id.error());
  auto username = read_required_text(*fields, "username", 1);
  if (!username) return fail(username.error());
  UserInfo user{id.value(), username.value(), {}, {}, {}};
  std::size_t position = 2;
  // The position advances with the list: email is 2, avatar_url 3, name 4. Reordering the entries
  // would change how the array form is read.
  for (auto [key, slot] : {std::pair{"email", &user.email}, {"avatar_url", &user.avatar_url}, {"name", &user.name}}) {
    auto text = read_optional_text(*fields, key, position++);
    if (!text) return fail(text.error());
    *slot = text.value();
  }
  return user;
}

}  // namespace

UtcTime UtcTime::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds non-negative before 1970 as well: 0.25 s
  // before the epoch becomes -1 s and 750,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {seconds.count(), static_cast<std::uint32_t>(std::chrono::nanoseconds(since - seconds).count())};
}

Json to_json_value(const UserInfo& user) {
  return Json{{"id", user.id},
              {"username", user.username},
              {"email", to_json(user.email)},
              {"avatar_url", to_json(user.avatar_url)},
              {"name", to_json(user.name)}};
}

// The five keys are written even when a value is absent; a missing expiry or user becomes null,
// which auth_token_from_json reads back as absent.
Json to_json_value(const AuthToken& token) {
  return Json{{"provider", provider_name(token.provider)},
              {"access_token", token.access_token},
              {"refresh_token", to_json(token.refresh_token)},
              {"expires_at", token.expires_at ? Json(format_rfc3339(token.expires_at->seconds, token.expires_at->nanos))
                                              : Json(nullptr)},
              {"user_info", token.user_info ? to_json_value(*token.user_info) : Json(nullptr)}};
}

Result<AuthToken> auth_token_from_json(const std::string& text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return fail(parsed.error());
  auto fields = TokenFields::of(parsed.value(), "AuthToken", 5);
  if (!fields) return fail(fields.error());
  auto provider_text = read_required_text(*fields, "provider", 0);
  if (!provider_text) return fail(provider_text.error());
  auto provider = provider_from_name(provider_text.value());
  if (!provider) return fail("unknown variant `" + provider_text.value() + "`");
  auto access = read_required_text(*fields, "access_token", 1);
  if (!access) return fail(access.error());
  AuthToken token{*provider, access.value(), {}, {}, {}};
  auto refresh = read_optional_text(*fields, "refresh_token", 2);
  if (!refresh) return fail(refresh.error());
  token.refresh_token = refresh.value();
  auto expires = read_optional_text(*fields, "expires_at", 3);
  if (!expires) return fail(expires.error());
  if (expires.value()) {
    token.expires_at = parse_rfc3339(*expires.value());
    // Unreadable text fails the whole token. Leaving the expiry empty would turn it into a token
    // without an expiry.
    if (!token.expires_at) return fail("expires_at: expected an RFC 3339 formatted date and time string");
  }
  // A missing or null profile is accepted, but a malformed one fails the whole token.
  if (const Json* user = fields->find("user_info", 4); user != nullptr && !user->is_null()) {
    auto read = user_from_json(*user);
    if (!read) return fail(read.error());
    token.user_info = read.value();
  }
  return token;
}

std::optional<UtcTime> parse_rfc3339(const std::string& text) {
  int year, month, day, hour, minute, second, consumed = 0;
  // The skipped separator and %n do not count, so six conversions are expected. The date and time
  // must take exactly 19 characters: "2024-1-05T10:00:00" has a one-digit month, stops at 18 and
  // is refused.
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
      // Digits after the ninth are read but dropped. Shorter fractions are scaled up below: ".5"
      // gives 5, then eight multiplications by ten make 500,000,000.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    auto two_digits = [&](std::size_t at) {
      bool digits = std::isdigit(static_cast<unsigned char>(text[at])) && std::isdigit(static_cast<unsigned char>(text[at + 1]));
      return digits ? (text[at] - '0') * 10 + (text[at + 1] - '0') : -1;
    };
    int sign = text[pos] == '-' ? -1 : 1;
    int off_hours = two_digits(pos + 1);
    int off_minutes = two_digits(pos + 4);
    if (off_hours < 0 || off_hours > 23 || off_minutes < 0 || off_minutes > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-03:30" gives -12,600 s.
    offset_seconds = sign * (off_hours * 3600 + off_minutes * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone is refused here. Second 60 is let through for leap seconds, and
  // timegm carries it into the next minute.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm utc{};
  // std::tm counts years from 1900 and months from 0.
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local zone. Subtracting the
  // offset gives UTC: 12:00 at "+02:00" becomes 10:00.
  return UtcTime{static_cast<std::int64_t>(timegm(&utc)) - offset_seconds, nanos};
}

}  // namespace tolv
