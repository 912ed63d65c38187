#pragma once
// How the window's requests are answered from the embedded asset set.
#include <optional>
#include <string>
#include <string_view>

#include "app_context/embedded_asset_set.h"

namespace tolv {

struct ServedAsset {
  std::string key;  // the key that answered
  std::string bytes;
  std::string media_type;
  std::optional<std::string> content_security_policy;  // page documents only
};

// The media type of a key's extension ("application/octet-stream" for any other).
std::string media_type_for(std::string_view key);

// The policy with the hashes added to "script-src" after its "'self'".
std::string policy_with_script_hashes(const std::string& policy, const std::vector<std::string>& hashes);

// Looks the path up, then the path + ".html", the path + "/index.html", and "/index.html".
// Nothing only when even the page document is missing.
std::optional<ServedAsset> answer_asset_request(const EmbeddedAssetSet& assets, const std::string& policy,
                                                std::string_view path);

}  // namespace tolv
