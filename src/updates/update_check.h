#pragma once
// Whether a newer verified release exists: from the configured distributor, or else from the
// maker's public catalog; a configured distributor is never replaced by the catalog.
#include <optional>
#include <string>

#include "json/json.h"
#include "updates/update_environment.h"
#include "util/result.h"

namespace tolv::updates {

struct UpdateCheckAnswer {
  bool update_available = false;
  std::optional<std::string> latest_version;
};

Json to_json_value(const UpdateCheckAnswer& answer);

Result<UpdateCheckAnswer> check_release_update(const UpdateEnvironment& env);

}  // namespace tolv::updates
