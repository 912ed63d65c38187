/*
 * Picks an asset for a requested path by trying several keys in order and pairs its bytes with a
 * media type. HTML documents also get the content policy, extended by the hashes of their scripts.
 */
#include "app_context/asset_response.h"

#include <array>
#include <utility>

namespace tolv {

std::string media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
  }};
  // The comparison is case-sensitive, so "/LOGO.PNG" gets the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(const std::string& policy, const std::vector<std::string>& hashes) {
  static constexpr std::string_view kScriptSelf = "script-src 'self'";
  auto at = policy.find(kScriptSelf);
  if (at == std::string::npos || hashes.empty()) return policy;
  std::string added;
  for (const auto& hash : hashes) added += " " + hash;
  std::string out = policy;
  // With hashes h1 and h2, "script-src 'self'" becomes "script-src 'self' h1 h2"; the rest of the
  // policy keeps its place.
  out.insert(at + kScriptSelf.size(), added);
  return out;
}

std::optional<ServedAsset> answer_asset_request(const EmbeddedAssetSet& assets, const std::string& policy,
                                                std::string_view path) {
  const std::string base(path);
  for (std::string key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    // The type follows the key that answered, not the path: a missing "/x.png" falls back to
    // "/index.html" and is served as text/html.
    ServedAsset answer{key, std::move(*bytes), media_type_for(key), std::nullopt};
    if (key.ends_with(".html")) {
      answer.content_security_policy = policy_with_script_hashes(policy, assets.hashes_for_page(key));
    }
    return answer;
  }
  return std::nullopt;
}

}  // namespace tolv
