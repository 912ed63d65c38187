/*
 * Splits a URL's query into decoded parameters and waits for a local port to stop answering, for
 * the sign-in tests.
 */
#include "sign_in_fixture.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tolv::testing {

std::map<std::string, std::string> query_of(const std::string& url) {
  httplib::Params params;
  auto mark = url.find('?');
  if (mark != std::string::npos) httplib::detail::parse_query_text(url.substr(mark + 1), params);
  return {params.begin(), params.end()};
}

bool port_closes(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    // Even an error status means something still listens; only a request without a reply counts as
    // closed.
    if (!client.Get("/auth/callback")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tolv::testing
