#pragma once
// The maker's signed public catalog: fetched from the public site, verified with the built-in
// key, checked for freshness, and searched for the one newer release of this build.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "updates/signed_records.h"
#include "updates/update_endpoints.h"
#include "util/result.h"

namespace tolv::updates {

inline constexpr std::size_t kMaxPublicResponseBytes = 131072;
inline constexpr std::size_t kMaxSignedPayloadBytes = 65536;
inline constexpr const char* kPublicChannel = "preview";

struct Release {
  std::string app;
  std::string platform;
  std::string channel;
  std::string version;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;

  bool operator==(const Release&) const = default;
};

// Update transfers that bring less than 1 KiB a second for 15 seconds are abandoned.
inline constexpr net::SpeedFloor kUpdateSpeedFloor{1024, std::chrono::seconds(15)};

// The settings of every update client: redirects never followed, no proxy, `total_timeout` for
// every request without its own, bodies up to the largest artifact, and the speed floor.
net::HttpClientOptions update_client_options(std::chrono::milliseconds total_timeout);

// Nothing when no newer release is offered.
using PublicCheck = std::optional<Release>;

// The update client's settings, without a default "Accept" header.
net::HttpClient public_update_http_client(std::chrono::milliseconds total_timeout = std::chrono::minutes(5));

// The whole public check against `site`.
Result<PublicCheck> fetch_public_catalog(const PublicSite& site);

// The checks of a received envelope at `now` (seconds since 1970).
Result<PublicCheck> parse_public_catalog(const PublicSite& site, Envelope envelope, std::uint64_t now);

// The first entry from `from` for this application with the given platform and channel.
std::vector<Release>::const_iterator select_public_release(std::vector<Release>::const_iterator from,
                                                           std::vector<Release>::const_iterator end,
                                                           const std::string& platform, const std::string& channel);

// The system clock in whole seconds since 1970, or "second time provided was later than self".
Result<std::uint64_t> unix_now_secs();

}  // namespace tolv::updates
