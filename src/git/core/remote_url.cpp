/*
 * Decides whether a remote URL carries a secret, and rewrites URLs, alone or inside a message,
 * with their user information, query and fragment masked. The credential test looks at the user
 * information first, then at the parameter names of the query and of the fragment, which go
 * through the same two name lists. The check made before a URL is stored adds tests for blank text
 * and control characters. Masking does not consult the credential test: a harmless query is hidden
 * as well. A separate function picks out the URLs that are really relative local paths.
 */
#include "git/core/remote_url.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/lossy_utf8.h"
#include "util/percent_decode.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

// Compared with the whole name in the form is_sensitive_key gives it: lower case, "_" for "-". An
// entry with a capital or a hyphen would never match.
constexpr std::array<std::string_view, 18> kSensitiveNames{
    "jwt",       "sig",          "auth",         "token",         "passwd",        "secret",
    "bearer",    "apikey",       "api_key",      "password",      "signature",     "credential",
    "credentials", "oauth_token", "access_token", "authorization", "client_secret", "private_token"};

// Matched at the end of a name. "_key" and "_sig" keep their underscore so that "monkey" and
// "design" pass. The array size must equal the number of entries: a spare slot would be an empty
// ending, which every name has.
constexpr std::array<std::string_view, 7> kSensitiveEndings{"token",  "credential", "credentials", "secret",
                                                            "_key",   "signature",  "_sig"};

// The authority: from `start` to the first "/", "?" or "#".
std::string_view authority_from(std::string_view text, std::size_t start) {
  std::size_t end = text.find_first_of("/?#", start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// A form-urlencoded name: "+" as space, percent escapes decoded. Invalid UTF-8 is left as bytes:
// no sensitive name can match it either way.
std::string decode_form_name(std::string_view raw) {
  std::string spaced(raw);
  // Done before the percent escapes are decoded, so that a "%2B" still becomes a real plus and not
  // a space.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

bool form_has_sensitive_name(std::string_view form) {
  std::size_t start = 0;
  while (start <= form.size()) {
    std::size_t end = form.find('&', start);
    std::string_view pair = form.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!pair.empty()) {
      // A pair without "=" is a name as a whole, so a bare "#token" counts too.
      std::string name = decode_form_name(pair.substr(0, pair.find('=')));
      if (!name.empty() && is_sensitive_key(name)) return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

bool userinfo_credentials(std::string_view text) {
  if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    std::string_view scheme = text.substr(0, scheme_end);
    std::string_view authority = authority_from(text, scheme_end + 3);
    // The last "@" ends the user information, as a password may hold an unescaped "@" itself.
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string lowered = ascii_lowercase(scheme);
    if (lowered == "http" || lowered == "https") return true;
    return authority.substr(0, at).find(':') != std::string_view::npos;
  }
  std::string_view head = text.substr(0, text.find('/'));
  std::size_t at = head.rfind('@');
  return at != std::string_view::npos && head.substr(0, at).find(':') != std::string_view::npos;
}

}  // namespace

std::string redact_url_credentials(std::string_view url) {
  std::string masked;
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::size_t start = scheme_end + 3;
    std::string_view authority = authority_from(url, start);
    std::size_t at = authority.rfind('@');
    masked = at == std::string_view::npos
                 ? std::string(url)
                 : std::string(url.substr(0, start)) + "***@" + std::string(url.substr(start + at + 1));
  } else {
    std::string_view head = url.substr(0, url.find('/'));
    // In "git@host:team/app" the head is "git@host:team", its last ":" is at 8 and the "@" before
    // it at 3, which gives "***@host:team/app".
    std::size_t colon = head.rfind(':');
    std::size_t at = colon == std::string_view::npos ? std::string_view::npos : head.substr(0, colon).rfind('@');
    masked = at == std::string_view::npos ? std::string(url) : "***@" + std::string(url.substr(at + 1));
  }
  // Cuts at whichever comes first, so a fragment after a query goes with it: "/r?a=1#b" becomes
  // "/r?***".
  if (std::size_t cut = masked.find_first_of("?#"); cut != std::string::npos) {
    const bool query = masked[cut] == '?';
    masked.resize(cut);
    masked += query ? "?***" : "#***";
  }
  return masked;
}

bool url_has_credentials(std::string_view url) {
  if (userinfo_credentials(url)) return true;
  if (std::size_t q = url.find('?'); q != std::string_view::npos) {
    std::size_t hash = url.find('#', q + 1);
    std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
    if (form_has_sensitive_name(query)) return true;
  }
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    if (form_has_sensitive_name(url.substr(hash + 1))) return true;
  }
  return false;
}

bool is_sensitive_key(std::string_view name) {
  if (name.empty()) return false;
  std::string key = ascii_lowercase(name);
  std::replace(key.begin(), key.end(), '-', '_');
  for (auto exact : kSensitiveNames) {
    if (key == exact) return true;
  }
  for (auto ending : kSensitiveEndings) {
    if (key.size() >= ending.size() && key.compare(key.size() - ending.size(), ending.size(), ending) == 0) return true;
  }
  return false;
}

bool has_control_characters(std::string_view text) {
  // Tests code points, not bytes: the second byte of "À" in UTF-8 is 0x80, which would pass for a
  // control character.
  for (char32_t cp : lossy_code_points(text)) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

Status<> validate_remote_url(std::string_view url) {
  if (trim_unicode_whitespace(url).empty()) return fail("Remote URL must not be empty");
  if (has_control_characters(url)) return fail("Remote URL must not contain control characters");
  if (url_has_credentials(url)) {
    return fail(
        "Remote URLs must not contain embedded credentials; use a Git credential helper, SSH agent, or Tolv sign-in "
        "instead");
  }
  return ok_unit;
}

std::string sanitize_remote_message(std::string_view message, std::string_view url) {
  // An empty `url` is found at every position and would never move `from` forward, so the loop
  // below would not end.
  if (url.empty()) return std::string(message);
  const std::string masked = redact_url_credentials(url);
  std::string out;
  std::size_t from = 0;
  for (std::size_t found = message.find(url); found != std::string_view::npos; found = message.find(url, from)) {
    out.append(message.substr(from, found - from));
    out += masked;
    from = found + url.size();
  }
  out.append(message.substr(from));
  return out;
}

// git's own test: a "scheme://" URL is a URL; else a path unless a ":" comes before any "/".
std::optional<std::filesystem::path> relative_local_remote_path(std::string_view url, const std::filesystem::path& base) {
  // A path handed to the system ends at its first NUL, so such a text would name another file than
  // the one it shows.
  if (url.empty() || url.front() == '/' || url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0 &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      })) {
    return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::nullopt;
  // With the base "/home/a/work", "../up/repo" gives "/home/a/up/repo". The ".." is resolved in
  // the text alone, without following symbolic links.
  return (base / std::filesystem::path(std::string(url))).lexically_normal();
}

}  // namespace tolv::git
