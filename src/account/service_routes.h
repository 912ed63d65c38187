#pragma once
// Where requests for the maker's own services (account issuer, managed gateway) are sent.
// The product sends them to their HTTPS origins. A test, or the command host when told to,
// may send one origin to a server on the loopback interface instead; nothing else is allowed.
#include <string>

#include "util/result.h"

namespace tolv::customer_auth {

// Sends URLs that begin with `origin` to `loopback_base` (an http(s) URL on a loopback host,
// without credentials, query or fragment). Refuses any other target.
Status<> route_service_origin(const std::string& origin, const std::string& loopback_base);
void clear_service_routes();

// `url` with a routed origin replaced by its loopback base; unchanged otherwise.
std::string routed_url(const std::string& url);

}  // namespace tolv::customer_auth
