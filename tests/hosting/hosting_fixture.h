#pragma once
// The hosting commands on an in-process state: a sign-in manager with its own credential-store
// service, the three services as loopback fakes, a real repository whose remotes the test sets,
// and clocks the test moves forward.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "commands/command.h"
#include "hosting_auth/sign_in_fixture.h"
#include "support/fake_hosting_service.h"
#include "support/git_fixture.h"
#include "support/null_app.h"

namespace tolv::testing {

// Clocks that stand still from the moment they are made until the test moves them forward.
struct MovableClock {
  std::chrono::system_clock::time_point utc_start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::chrono::steady_clock::time_point monotonic_start = std::chrono::steady_clock::now();
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);

  void advance(std::chrono::milliseconds by) const { *offset_ms += by.count(); }
  hosting::HostingClock clock() const;
  std::chrono::system_clock::time_point utc_now() const;
};

class HostingCommandsTest : public SignInTest {
 protected:
  void SetUp() override;

  // Settings pointing at the fakes, with the test's clock.
  hosting::HostingSettings settings() const;
  // Signs in to `provider` with `token`, never expiring.
  void sign_in(GitProvider provider, const std::string& token);
  void set_remote(const std::string& name, const std::string& url);
  FakeHostingService& fake(GitProvider provider);
  // Requests that reached any of the three fakes.
  std::size_t total_requests() const;
  void clear_logs();

  // {"ok": value} or {"error": text}; `expectedRepo` is the test repository unless given.
  Json call(const std::string& name, Json args = Json::object());

  FakeHostingService github;
  FakeHostingService gitlab;
  FakeHostingService bitbucket;
  MovableClock clock;
  TempRepo repo;
  AppState state;
  NullAppHandle app;
  BlockingPool pool;
  std::vector<CommandDef> commands;
};

}  // namespace tolv::testing
