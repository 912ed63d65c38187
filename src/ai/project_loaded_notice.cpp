/*
 * Posts one JSON event to a local back end through an HTTP client made for this call, so its short
 * limits leave the client carried by the bridge alone.
 */
#include "ai/project_loaded_notice.h"

#include <chrono>

#include "json/json.h"

namespace tolv {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr auto kTotalLimit = std::chrono::seconds(5);

}  // namespace

void notify_project_loaded(const HttpAiBackend& bridge, const std::string& root_text) {
  if (bridge.managed) return;  // the managed gateway never hears about local folders
  net::HttpClientOptions options;
  // A redirect could otherwise take the folder path to another address.
  options.follow_redirects = false;
  options.connect_timeout = kConnectLimit;
  options.total_timeout = kTotalLimit;
  options.omit_default_accept = true;
  Json notice{{"event", "project_loaded"}, {"path", root_text}};
  net::HttpRequest request{"POST", bridge.base_url + "/events", {{"Content-Type", "application/json"}}, notice.dump()};
  [[maybe_unused]] auto ignored = net::HttpClient(options).send(request);
}

}  // namespace tolv
