#include "updates/update_endpoints.h"

#include <mutex>

#include "net/url.h"

namespace tolv::updates {
namespace {

struct StandIns {
  std::mutex mutex;
  std::optional<PublicSite> site;
  std::optional<std::string> distributor_base;
};

// A function-local static is built on first use and its initialisation is thread-safe, so callers
// do not depend on the construction order of globals.
StandIns& stand_ins() {
  static StandIns instance;
  return instance;
}

Status<> check_loopback_base(const std::string& base) {
  auto target = net::parse_url(base);
  // Query and fragment are refused because paths are later appended to the base as plain text;
  // behind a "?" they would become part of the query.
  bool acceptable = target && (target->scheme == "http" || target->scheme == "https") &&
                    net::is_loopback_host(target->host) && !target->user && !target->password && !target->query &&
                    !target->fragment;
  if (!acceptable) return fail("Update stand-ins may only lead to a loopback address");
  return ok_unit;
}

}  // namespace

PublicSite maker_public_site() {
  std::lock_guard lock(stand_ins().mutex);
  if (stand_ins().site) return *stand_ins().site;
  return PublicSite{kPublicSiteOrigin, kSupportAddress, kCatalogPublicKeyHex};
}

Status<> use_public_site_stand_in(const std::string& origin, const std::string& key_hex) {
  if (auto checked = check_loopback_base(origin); !checked) return checked;
  std::lock_guard lock(stand_ins().mutex);
  // PublicSite promises an origin without a final slash, and downloads append the release path
  // directly to it.
  stand_ins().site = PublicSite{net::without_trailing_slashes(origin), kSupportAddress,
                                key_hex.empty() ? kCatalogPublicKeyHex : key_hex};
  return ok_unit;
}

Status<> use_distributor_stand_in(const std::string& loopback_base) {
  if (auto checked = check_loopback_base(loopback_base); !checked) return checked;
  std::lock_guard lock(stand_ins().mutex);
  stand_ins().distributor_base = net::without_trailing_slashes(loopback_base);
  return ok_unit;
}

std::string distributor_request_base(const std::string& base_url) {
  std::lock_guard lock(stand_ins().mutex);
  if (!stand_ins().distributor_base) return base_url;
  // The authority ends at the first "/" after "scheme://".
  auto scheme_end = base_url.find("://");
  // Without "://" there is no authority to swap.
  if (scheme_end == std::string::npos) return base_url;
  auto path_start = base_url.find('/', scheme_end + 3);
  return *stand_ins().distributor_base + (path_start == std::string::npos ? "" : base_url.substr(path_start));
}

}  // namespace tolv::updates
