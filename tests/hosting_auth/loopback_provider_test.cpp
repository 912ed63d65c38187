// Sign-in options for a stand-in provider: loopback origins only, the back end's own requests
// moved, the browser's address and the service list unchanged.
#include "hosting_auth/loopback_provider.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(LoopbackProvider, MovesTokenAndUserRequestsAndFreesTheCallbackPort) {
  // The origin ends in a slash, yet the expected URLs below hold a single one before "token" and
  // "user".
  auto options = loopback_provider_options("http://127.0.0.1:4567/");
  ASSERT_TRUE(options);
  // Port 0 lets the system choose a free port.
  EXPECT_EQ(options->callback_port, 0);
  const auto defaults = default_provider_endpoints();
  // Equal sizes, together with the lookup by provider in the loop, mean no service is left out or
  // added.
  ASSERT_EQ(options->endpoints.size(), defaults.size());
  for (const auto& [provider, endpoints] : options->endpoints) {
    SCOPED_TRACE(provider_name(provider));
    EXPECT_EQ(endpoints.token_url, "http://127.0.0.1:4567/token");
    EXPECT_EQ(endpoints.user_url, "http://127.0.0.1:4567/user");
    EXPECT_EQ(endpoints.authorize_url, defaults.at(provider).authorize_url);
  }
}

TEST(LoopbackProvider, TakesLoopbackOriginsOnly) {
  struct Case {
    const char* origin;
    bool taken;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4567", true},
      {"https://localhost:4567", true},
      {"http://127.3.4.5:80", true},
      {"http://[::1]:4567", true},
      {"http://example.com:4567", false},
      {"http://127.0.0.1.example.com", false},
      {"http://10.0.0.1:4567", false},
      {"ftp://127.0.0.1:4567", false},
      {"http://user:pw@127.0.0.1:4567", false},
      {"http://127.0.0.1:4567/?next=x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_provider_options(c.origin).has_value(), c.taken) << c.origin;
  }
}

}  // namespace
}  // namespace tolv
