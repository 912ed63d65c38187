#pragma once
// Handing out a usable access token, renewing it with the refresh grant when it is due.
#include <string>

#include "util/result.h"

namespace tolv::customer_auth {

// The access token to send now, refreshed first when it runs out within 60 seconds; or a message.
// Holds the session lock for the whole run, so at most one refresh is in flight.
Result<std::string> renew_account_session();

// After a gateway 401 for `sent_token`: marks the stored session expired if it still holds that
// token, so the next renewal refreshes it. Failures are ignored.
void expire_account_access_token(const std::string& sent_token);

}  // namespace tolv::customer_auth
