/*
 * Carries out the exchange with a hosting service and turns what can go wrong into RepoApiError
 * values. send_hosting_request is the path through it: service test, rate-limit test, request
 * built by authorized_request, transfer, rate-limit record, status test. A transfer that fails is
 * worded by describe_request_error, a reply with a failing status by api_error_for_status. The
 * client object is passed as const, yet its rate-limit state is shared by its calls and changes
 * with the replies.
 */
#include "hosting/api_client.h"

#include "hosting/status_reason.h"
#include "net/reply_excerpt.h"

namespace tolv::hosting {

net::HttpClient build_http_client(const HostingSettings& settings) {
  net::HttpClientOptions options;
  options.total_timeout = settings.total_timeout;
  options.connect_timeout = settings.connect_timeout;
  return net::HttpClient(options);
}

// The rate-limit state is not in this list: its member initializer makes a fresh one, so a new
// client starts without the limits an earlier one recorded.
RepoApiClient::RepoApiClient(std::string token, GitProvider provider, const HostingSettings& settings)
    : token_(std::move(token)),
      http_(build_http_client(settings)),
      provider_(provider),
      origins_(settings.origins),
      clock_(settings.clock) {}

net::HttpRequest authorized_request(const RepoApiClient& client, std::string method, std::string url) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + client.token());
  request.headers.emplace_back("User-Agent", "Tolv-Agent/1.0.4");
  if (client.provider() == GitProvider::GitHub) {
    request.headers.emplace_back("Accept", "application/vnd.github+json");
    request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  } else {
    request.headers.emplace_back("Accept", "application/json");
  }
  return request;
}

// An oversized reply becomes a parse failure rather than a network error, because the service was
// reached and its body could not be taken. Kind::Other leaves the switch for the general message
// at the end, which omits the failure's detail.
RepoApiError describe_request_error(const net::TransferFailure& failure, const std::string& url) {
  switch (failure.kind) {
    case net::TransferFailure::Kind::Timeout:
      return RepoApiError::network("Request timeout");
    case net::TransferFailure::Kind::Connect:
      return RepoApiError::network("Connection failed");
    case net::TransferFailure::Kind::Build:
      return RepoApiError::network("builder error for url (" + url + ")");
    case net::TransferFailure::Kind::Redirect:
      return RepoApiError::network("error following redirect for url (" + url + "): " + failure.detail);
    case net::TransferFailure::Kind::TooLarge:
      return parse_failure(failure.detail);
    case net::TransferFailure::Kind::Other:
      break;
  }
  return RepoApiError::network("error sending request for url (" + url + ")");
}

// Callers can tell the listed statuses apart by kind; the rest share the general API error, where
// the status survives just as text in the message. send_hosting_request passes an excerpt of the
// body, not the whole.
RepoApiError api_error_for_status(long status, const std::string& body) {
  using Kind = RepoApiError::Kind;
  switch (status) {
    case 401:
      return {Kind::AuthenticationFailed, body, 0};
    case 403:
      return RepoApiError::rate_limited(60);
    case 404:
      return {Kind::NotFound, body, 0};
    case 409:
      return {Kind::MergeConflict, body, 0};
    case 422:
      return {Kind::ValidationFailed, body, 0};
    default:
      return RepoApiError::api("HTTP " + status_with_reason(status) + ": " + body);
  }
}

Status<RepoApiError> check_service(const RepoApiClient& client, GitProvider service) {
  if (service == client.provider()) return ok_unit;
  return fail(RepoApiError{RepoApiError::Kind::NotInitialized, {}, 0});
}

HostingResult<std::string> send_hosting_request(const RepoApiClient& client, GitProvider service, std::string method,
                                                std::string url, const std::optional<Json>& json_body) {
  // Comes first, so a call meant for another service neither consults the rate limit nor puts this
  // account's token into a request.
  if (auto same = check_service(client, service); !same) return fail(std::move(same.error()));
  if (auto allowed = check_rate_limit(client.rate_limit(), client.clock().utc()); !allowed) {
    return fail(std::move(allowed.error()));
  }
  // The URL is copied, not moved, because the failure message below still needs it.
  net::HttpRequest request = authorized_request(client, std::move(method), url);
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Compact output. Invalid UTF-8 in a string is replaced by U+FFFD; with the default handler
    // dump would throw.
    request.body = json_body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  auto reply = client.http().send_classified(request);
  if (!reply) return fail(describe_request_error(reply.error(), url));
  // Recorded before the status test, so error replies update the limit as well.
  record_rate_limit(client.rate_limit(), reply.value(), client.clock().utc());
  if (!reply->success()) return fail(api_error_for_status(reply->status, net::reply_excerpt(reply->body)));
  return std::move(reply->body);
}

}  // namespace tolv::hosting
