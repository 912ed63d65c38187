#pragma once
// One request to the account service (or the managed gateway's account path): its own client
// with the 15-second limit, and the reply body read under a 32,768-byte cap.
#include <optional>
#include <string>

#include "json/json.h"
#include "net/http_client.h"
#include "util/result.h"

namespace tolv::customer_auth {

inline constexpr std::size_t kAccountResponseLimit = 32768;

// A new client for one account-service request.
Result<net::HttpClient> account_http_client();

struct AccountReply {
  long status = 0;
  Json body;  // any JSON value; the status is judged by the caller
};

struct AccountRequestError {
  bool no_response = false;  // not sent, or no response arrived: the caller names this itself
  std::string message;       // otherwise the body-reading message
};

// Sends the request (to its routed URL) and reads the body whatever the status: "Account response
// interrupted", "Account response exceeds the allowed size" or "Invalid account response".
Result<AccountReply, AccountRequestError> send_account_request(const net::HttpClient& client,
                                                                const net::HttpRequest& request);

// A POST with a form-encoded body, fields in the given order.
net::HttpRequest account_form_request(const std::string& url,
                                      const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tolv::customer_auth
