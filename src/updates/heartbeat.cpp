/*
 * Posts this installation's identity and build as JSON to the distributor's heartbeat route. The
 * configuration and the install id are loaded first, and a failure of either ends the call before
 * a request is made.
 */
#include "updates/heartbeat.h"

#include "updates/update_identity.h"

namespace tolv::updates {

Json heartbeat_body(const std::string& install_id) {
  Json body = Json::object();
  body["app"] = kAppName;
  body["install_id"] = install_id;
  body["platform"] = kPlatformName;
  body["version"] = kAppVersion;
  return body;
}

Status<> send_update_heartbeat(const UpdateEnvironment& env) {
  auto config = load_routed_config(env);
  if (!config) return fail(config.error());
  auto install_id = load_environment_install_id(env);
  if (!install_id) return fail(install_id.error());

  net::HttpRequest request;
  request.method = "POST";
  request.url = heartbeat_url(*config);
  request.headers.emplace_back("Content-Type", "application/json");
  with_gateway_auth(request, *config);
  request.body = heartbeat_body(*install_id).dump();
  // Takes the place of the client's general total timeout for this request.
  request.timeout = std::chrono::seconds(30);

  // The answer's body is never kept.
  auto response = config->http_client.send_streaming(request, [](std::string_view) { return true; });
  if (!response) return fail(response.error());
  // Other success codes, such as 204, count as failures too.
  if (response->status != 200) return fail("Heartbeat returned HTTP " + status_with_reason(response->status));
  return ok_unit;
}

}  // namespace tolv::updates
