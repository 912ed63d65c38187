/*
 * Keeps a process-wide table that redirects chosen service origins to loopback servers, and
 * rewrites request URLs through it. One mutex guards the table, and a URL without a matching entry
 * passes through unchanged.
 */
#include "account/service_routes.h"

#include <map>
#include <mutex>

#include "net/url.h"

namespace tolv::customer_auth {
namespace {

struct Routes {
  std::mutex mutex;
  std::map<std::string, std::string> by_origin;
};

Routes& routes() {
  static Routes instance;
  return instance;
}

}  // namespace

Status<> route_service_origin(const std::string& origin, const std::string& loopback_base) {
  auto target = net::parse_url(loopback_base);
  bool acceptable = target && (target->scheme == "http" || target->scheme == "https") &&
                    net::is_loopback_host(target->host) && !target->user && !target->password &&
                    !target->query && !target->fragment;
  if (!acceptable) return fail("Service routes may only lead to a loopback address");
  std::lock_guard lock(routes().mutex);
  // Trailing slashes are removed on both sides, because the remainder appended by the rewrite
  // brings its own "/".
  routes().by_origin[net::without_trailing_slashes(origin)] = net::without_trailing_slashes(loopback_base);
  return ok_unit;
}

void clear_service_routes() {
  std::lock_guard lock(routes().mutex);
  routes().by_origin.clear();
}

std::string routed_url(const std::string& url) {
  std::lock_guard lock(routes().mutex);
  for (const auto& [origin, base] : routes().by_origin) {
    // The origin must be followed by the end or a "/", so an entry ending in "host" matches
    // "host/path" but not "host.other" or "host:8080".
    if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/')) {
      return base + url.substr(origin.size());
    }
  }
  return url;
}

}  // namespace tolv::customer_auth
