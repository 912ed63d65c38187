#pragma once
// Where the maker's public update site is and which key signs its catalog: values of the build.
// The command host may put loopback stand-ins in their place (and in place of a configured
// distributor's origin) before any command runs; nothing else changes them.
#include <optional>
#include <string>

#include "util/result.h"

namespace tolv::updates {

inline constexpr const char* kPublicSiteOrigin = "https://tolv.studio";
inline constexpr const char* kSupportAddress = "support@tolv.studio";
// The public half of the project's release signing key.
inline constexpr const char* kCatalogPublicKeyHex = "887563a1190fc71ef8dfe8b25fcf91c4963c67850a9b8827934f5bb6ffce0be2";

struct PublicSite {
  std::string origin;           // no final "/"
  std::string support_address;
  std::string catalog_key_hex;  // 64 hexadecimal digits
};

// The build's public site, or the command host's stand-in.
PublicSite maker_public_site();

// Stand-ins for the command host: `origin` must be an http(s) URL on a loopback host without
// credentials, query or fragment; `key_hex` replaces the catalog key when not empty.
Status<> use_public_site_stand_in(const std::string& origin, const std::string& key_hex);
// Requests to a configured distributor go to this loopback base in place of its origin.
Status<> use_distributor_stand_in(const std::string& loopback_base);
// `base_url` with its scheme and authority replaced by the distributor stand-in, if one is set.
std::string distributor_request_base(const std::string& base_url);

}  // namespace tolv::updates
