#pragma once
// A configured update distributor: its settings, and the update check it signs per request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "util/result.h"

namespace tolv::updates {

// A setting's value, or nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const std::string&)>;

struct DistributorConfig {
  std::string base_url;            // the configured URL without trailing "/"
  std::string release_public_key;  // 32 bytes
  std::string gateway_token;       // empty: none sent
  net::HttpClient http_client;
  bool gateway_paths = false;      // the URL's path is "/v1/distribution"
};

struct CheckRequest {
  std::string app;
  std::string platform;
  std::string current_version;
  std::string channel;
  std::string install_id;
  std::string nonce;

  bool operator==(const CheckRequest&) const = default;
};

struct Artifact {
  std::string platform;
  std::uint64_t size_bytes = 0;
  std::string sha256;
};

struct UpdateResult {
  bool update_available = false;
  std::optional<std::string> latest_version;
  std::optional<Artifact> artifact;
};

struct Payload {
  std::string protocol;
  CheckRequest request;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::string> download_path;
  UpdateResult result;
};

// The configuration from `setting` (TOLV_DISTRIBUTOR_URL, TOLV_RELEASE_PUBLIC_KEY,
// TOLV_GATEWAY_TOKEN); `total_timeout` applies to requests without their own.
Result<DistributorConfig> load_distributor_config(const SettingLookup& setting,
                                                  std::chrono::milliseconds total_timeout = std::chrono::minutes(5));

// Asks the distributor and gives the answer only when it is signed, fresh, meant for this very
// request and, when it offers an update, offers a sound newer one; the channel comes from
// TOLV_UPDATE_CHANNEL.
Result<Payload> check_signed_update(const DistributorConfig& config, const std::string& install_id,
                                    const SettingLookup& setting);

// Adds "Authorization: Bearer <token>" when the configuration has a token.
void with_gateway_auth(net::HttpRequest& request, const DistributorConfig& config);

// The distributor's route for a signed check or a heartbeat.
std::string signed_check_url(const DistributorConfig& config);
std::string heartbeat_url(const DistributorConfig& config);

// "Distributor returned HTTP 503 Service Unavailable" and the like: the code and its reason
// phrase, or "<unknown status code>".
std::string status_with_reason(long status);

// The checks of a received answer against the request sent, at `now`.
Result<Payload> accept_signed_answer(const DistributorConfig& config, const CheckRequest& sent, std::string_view body,
                                     std::uint64_t now);

}  // namespace tolv::updates
