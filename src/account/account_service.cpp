/*
 * Builds form requests for the account service and carries out one exchange, giving either a
 * status with parsed JSON or an error. Transfer hooks record the status and collect the body, and
 * the outcome is judged from what they captured once the transfer ends.
 */
#include "account/account_service.h"

#include "account/service_routes.h"
#include "json/parse.h"
#include "net/form_body.h"

namespace tolv::customer_auth {

Result<net::HttpClient> account_http_client() {
  net::HttpClientOptions options;
  options.total_timeout = std::chrono::seconds(15);
  return net::HttpClient(options);
}

net::HttpRequest account_form_request(const std::string& url,
                                      const std::vector<std::pair<std::string, std::string>>& fields) {
  return {"POST", url, {{"Content-Type", net::kFormContentType}}, net::form_body(fields)};
}

Result<AccountReply, AccountRequestError> send_account_request(const net::HttpClient& client,
                                                                const net::HttpRequest& request) {
  // A copy is rerouted, so the caller's request keeps its original URL.
  net::HttpRequest routed = request;
  routed.url = routed_url(request.url);
  std::optional<long> status;
  std::string buffer;
  bool oversized = false;
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) { status = head.status; };
  hooks.on_chunk = [&](std::string_view chunk) {
    // The cap is tested before a chunk is kept, so an oversized reply is never buffered whole.
    if (buffer.size() + chunk.size() > kAccountResponseLimit) {
      // With 32,000 bytes held, a chunk of 1,000 would make 33,000 and stops the transfer; a total
      // of exactly 32,768 is accepted.
      oversized = true;
      return false;
    }
    buffer.append(chunk);
    return true;
  };
  auto sent = client.send_with(routed, hooks);
  if (!status) return fail(AccountRequestError{true, {}});
  // Tested before the transfer result, so a stop caused by the cap is reported as a size error and
  // not as an interruption.
  if (oversized) return fail(AccountRequestError{false, "Account response exceeds the allowed size"});
  if (!sent) return fail(AccountRequestError{false, "Account response interrupted"});
  auto body = parse_json(buffer);
  if (!body) return fail(AccountRequestError{false, "Invalid account response"});
  return AccountReply{*status, std::move(body.value())};
}

}  // namespace tolv::customer_auth
