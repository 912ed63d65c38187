#pragma once
// The client of the signed-in hosting account and the standard exchange of every hosting
// request: service test, rate-limit check, request with the account's headers, rate-limit
// record, status test, and the reply body for the caller's reader.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "git/core/git_provider.h"
#include "hosting/hosting_error.h"
#include "hosting/hosting_settings.h"
#include "hosting/rate_limit.h"
#include "hosting/record_reading.h"
#include "json/json.h"
#include "net/http_client.h"

namespace tolv::hosting {

class RepoApiClient {
 public:
  RepoApiClient(std::string token, GitProvider provider, const HostingSettings& settings);
  RepoApiClient(const RepoApiClient&) = delete;
  RepoApiClient& operator=(const RepoApiClient&) = delete;

  const std::string& token() const { return token_; }
  GitProvider provider() const { return provider_; }
  const net::HttpClient& http() const { return http_; }
  RateLimitState& rate_limit() const { return *rate_limit_; }
  const HostingOrigins& origins() const { return origins_; }
  const HostingClock& clock() const { return clock_; }
  // The service's API origin followed by `path`.
  std::string url(GitProvider service, const std::string& path) const { return origins_.of(service) + path; }

 private:
  std::string token_;  // never logged nor shown
  net::HttpClient http_;
  std::unique_ptr<RateLimitState> rate_limit_ = std::make_unique<RateLimitState>();
  GitProvider provider_;
  HostingOrigins origins_;
  HostingClock clock_;
};

// The HTTP client of a new hosting client: total and connect time limits.
net::HttpClient build_http_client(const HostingSettings& settings);

// A request carrying the account's token, the user agent and the service's Accept headers.
net::HttpRequest authorized_request(const RepoApiClient& client, std::string method, std::string url);

RepoApiError describe_request_error(const net::TransferFailure& failure, const std::string& url);
RepoApiError api_error_for_status(long status, const std::string& body);

// Fails with NotInitialized, sending nothing, when `service` is not the client's own: the
// client has no token for that service.
Status<RepoApiError> check_service(const RepoApiClient& client, GitProvider service);

// The standard exchange; gives the body of a 2xx reply. `json_body`, when given, is sent as the
// request's JSON body.
HostingResult<std::string> send_hosting_request(const RepoApiClient& client, GitProvider service, std::string method,
                                                std::string url, const std::optional<Json>& json_body = std::nullopt);

// The exchange and the reading of its reply with `reader` (a record or list reader).
template <class Reader>
auto fetch_record(const RepoApiClient& client, GitProvider service, std::string method, std::string url,
                  Reader&& reader, const std::optional<Json>& json_body = std::nullopt)
    -> HostingResult<decltype(reader(std::declval<const Json&>()))> {
  auto body = send_hosting_request(client, service, std::move(method), std::move(url), json_body);
  if (!body) return fail(std::move(body.error()));
  return decode_reply(body.value(), std::forward<Reader>(reader));
}

}  // namespace tolv::hosting
