/*
 * Splits, resolves and compares URLs. parse_url and resolve_url both run the global set-up first
 * and hold their CURLU in a CurlUrl, so every early return frees it. parse_url drops default
 * ports, which is what lets same_origin compare ports directly.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>

#include "net/curl_handles.h"
#include "util/unicode_text.h"

namespace tolv::net {
namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // A part the URL lacks comes back as an error code and becomes nullopt; a found one is allocated
  // by libcurl and must go back through curl_free.
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Result<ParsedUrl> parse_url(const std::string& text) {
  ensure_curl_global_init();
  CurlUrl url(curl_url());
  if (!url) return fail("out of memory");
  // The flag admits schemes libcurl cannot transfer, so a parsed URL is not necessarily http or
  // https.
  auto code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(std::string(curl_url_strerror(code)));
  ParsedUrl parsed;
  parsed.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  parsed.host = url_part(url.get(), CURLUPART_HOST).value_or("");
  parsed.port = url_part(url.get(), CURLUPART_PORT);
  if (parsed.port) {
    bool is_default = (parsed.scheme == "https" && *parsed.port == "443") ||
                      (parsed.scheme == "http" && *parsed.port == "80");
    if (is_default) parsed.port.reset();
  }
  parsed.path = url_part(url.get(), CURLUPART_PATH).value_or("");
  parsed.user = url_part(url.get(), CURLUPART_USER);
  parsed.password = url_part(url.get(), CURLUPART_PASSWORD);
  parsed.query = url_part(url.get(), CURLUPART_QUERY);
  parsed.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
  // libcurl drops a bare "?" or "#"; the raw text still tells.
  auto scheme_end = text.find("://");
  auto after_authority = text.find_first_of("?#", scheme_end == std::string::npos ? 0 : scheme_end + 3);
  if (!parsed.query && after_authority != std::string::npos && text[after_authority] == '?') parsed.query = "";
  if (!parsed.fragment && text.find('#') != std::string::npos) parsed.fragment = "";
  return parsed;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  ensure_curl_global_init();
  CurlUrl url(curl_url());
  if (!url) return fail("out of memory");
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK) {
    return fail(std::string(curl_url_strerror(code)));
  }
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(std::string(curl_url_strerror(code)));
  }
  auto resolved = url_part(url.get(), CURLUPART_URL);
  if (!resolved) return fail("could not resolve the URL");
  return std::move(*resolved);
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return ascii_lowercase(a.scheme) == ascii_lowercase(b.scheme) && ascii_lowercase(a.host) == ascii_lowercase(b.host) &&
         a.port == b.port;
}

bool is_loopback_host(const std::string& host) {
  std::string lower = ascii_lowercase(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  // An IPv4 address whose first octet is 127.
  int parts[4];
  char tail = 0;
  if (std::sscanf(lower.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4) {
    for (int part : parts) {
      if (part < 0 || part > 255) return false;
    }
    return parts[0] == 127;
  }
  return false;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tolv::net
