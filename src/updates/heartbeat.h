#pragma once
// Tells a configured distributor that this installation exists and which build it runs.
#include <string>

#include "json/json.h"
#include "updates/update_environment.h"
#include "util/result.h"

namespace tolv::updates {

// The body: app, install_id, platform and version, in that order.
Json heartbeat_body(const std::string& install_id);

// Accepted only with status 200.
Status<> send_update_heartbeat(const UpdateEnvironment& env);

}  // namespace tolv::updates
