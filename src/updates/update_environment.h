#pragma once
// What the update operations take from outside: settings, the public site, the data folder,
// and the command host's distributor stand-in.
#include <filesystem>
#include <functional>
#include <string>

#include "updates/distributor.h"
#include "updates/update_endpoints.h"
#include "util/result.h"

namespace tolv::updates {

struct UpdateEnvironment {
  SettingLookup setting;
  PublicSite site;
  std::function<Result<std::filesystem::path>()> data_folder;
  // Rewrites a distributor's base URL before it is used; unchanged when not set.
  std::function<std::string(const std::string&)> distributor_base;
};

// The running application's: get_setting, the build's (or stand-in) public site, the
// application data folder.
UpdateEnvironment application_update_environment();

// Whether TOLV_DISTRIBUTOR_URL selects the distributor (a value of at least one character).
bool distributor_selected(const UpdateEnvironment& env);

// The distributor configuration with the stand-in applied.
Result<DistributorConfig> load_routed_config(const UpdateEnvironment& env);

// The install identity in the data folder's "update-install-id".
Result<std::string> load_environment_install_id(const UpdateEnvironment& env);

}  // namespace tolv::updates
