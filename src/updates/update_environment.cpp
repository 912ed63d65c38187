/*
 * Binds the update operations to the running application and wraps the lookups they share.
 * Settings, data folder and distributor routing are reached through functions held in the
 * environment, so a caller can supply others without changing this code.
 */
#include "updates/update_environment.h"

#include "config/settings.h"
#include "platform/app_data_dir.h"
#include "updates/update_identity.h"

namespace tolv::updates {

UpdateEnvironment application_update_environment() {
  return UpdateEnvironment{config::get_setting, maker_public_site(), platform::app_data_dir, distributor_request_base};
}

bool distributor_selected(const UpdateEnvironment& env) {
  auto url = env.setting("TOLV_DISTRIBUTOR_URL");
  return url && !url->empty();
}

Result<DistributorConfig> load_routed_config(const UpdateEnvironment& env) {
  auto config = load_distributor_config(env.setting);
  // Calling an unset std::function would throw, hence the test. The download request is built from
  // this config too, so it follows the same rewrite.
  if (config && env.distributor_base) config->base_url = env.distributor_base(config->base_url);
  return config;
}

Result<std::string> load_environment_install_id(const UpdateEnvironment& env) {
  auto folder = env.data_folder();
  if (!folder) return fail(folder.error());
  return load_install_id(*folder / kInstallIdFileName);
}

}  // namespace tolv::updates
