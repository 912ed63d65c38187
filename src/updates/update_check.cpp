/*
 * Picks one update source from the settings and reduces its answer to a flag and an optional
 * version. The distributor route runs configuration, install identity and signed check in that
 * order, and the first failure ends it with that step's message.
 */
#include "updates/update_check.h"

#include "updates/public_catalog.h"

namespace tolv::updates {

Json to_json_value(const UpdateCheckAnswer& answer) {
  Json value = Json::object();
  value["update_available"] = answer.update_available;
  // The key is written even without a version, as null, so both keys are present in every answer.
  value["latest_version"] = answer.latest_version ? Json(*answer.latest_version) : Json(nullptr);
  return value;
}

Result<UpdateCheckAnswer> check_release_update(const UpdateEnvironment& env) {
  if (distributor_selected(env)) {
    auto config = load_routed_config(env);
    if (!config) return fail(config.error());
    auto install_id = load_environment_install_id(env);
    if (!install_id) return fail(install_id.error());
    auto payload = check_signed_update(*config, *install_id, env.setting);
    if (!payload) return fail(payload.error());
    return UpdateCheckAnswer{payload->result.update_available, payload->result.latest_version};
  }
  auto release = fetch_public_catalog(env.site);
  if (!release) return fail(release.error());
  // An empty catalog result is a successful "no update", which callers can tell from a failed
  // fetch.
  if (!*release) return UpdateCheckAnswer{false, std::nullopt};
  return UpdateCheckAnswer{true, (*release)->version};
}

}  // namespace tolv::updates
