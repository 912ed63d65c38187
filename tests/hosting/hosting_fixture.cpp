#include "hosting/hosting_fixture.h"

#include <cstdlib>

#include "commands/command_families.h"

namespace tolv::testing {

hosting::HostingClock MovableClock::clock() const {
  auto offset = offset_ms;
  return hosting::HostingClock{
      [offset, start = utc_start] { return start + std::chrono::milliseconds(offset->load()); },
      [offset, start = monotonic_start] { return start + std::chrono::milliseconds(offset->load()); }};
}

std::chrono::system_clock::time_point MovableClock::utc_now() const { return clock().utc(); }

void HostingCommandsTest::SetUp() {
  SignInTest::SetUp();
  if (IsSkipped()) return;
  // The fakes listen on loopback: no proxy of the environment stands in between.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  state.git_state = std::make_shared<RwLock<git::GitState>>();
  *state.git_state->read()->repo_path->write() = repo.root();
  state.repo_switch_lock = std::make_shared<FifoMutex>();
  state.repo_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  state.repo_manager = std::make_shared<RwLock<RepoManager>>(RepoManager(settings()));
  state.auth_manager = std::shared_ptr<AuthManager>(manager.get(), [](AuthManager*) {});
  add_repo_commands(commands);
}

hosting::HostingSettings HostingCommandsTest::settings() const {
  hosting::HostingSettings settings;
  settings.origins = {github.origin(), gitlab.origin(), bitbucket.origin()};
  settings.clock = clock.clock();
  return settings;
}

void HostingCommandsTest::sign_in(GitProvider provider, const std::string& token) {
  ASSERT_TRUE(manager->store_auth_token(
      AuthToken{provider, token, std::nullopt, std::nullopt, UserInfo{"1", "me", std::nullopt, std::nullopt, std::nullopt}}));
}

void HostingCommandsTest::set_remote(const std::string& name, const std::string& url) {
  git_try(repo.root(), {"remote", "remove", name});
  git_in(repo.root(), {"remote", "add", name, url});
}

FakeHostingService& HostingCommandsTest::fake(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub:
      return github;
    case GitProvider::GitLab:
      return gitlab;
    case GitProvider::Bitbucket:
      return bitbucket;
  }
  return github;
}

std::size_t HostingCommandsTest::total_requests() const {
  return github.request_count() + gitlab.request_count() + bitbucket.request_count();
}

void HostingCommandsTest::clear_logs() {
  github.clear_log();
  gitlab.clear_log();
  bitbucket.clear_log();
}

Json HostingCommandsTest::call(const std::string& name, Json args) {
  if (name != "init_repo_manager" && !args.contains("expectedRepo")) args["expectedRepo"] = repo.root().string();
  for (const auto& command : commands) {
    if (command.name != name) continue;
    CommandContext context{state, app, pool};
    Invocation invocation{name, std::move(args), nullptr};
    auto reply = command.run(context, invocation);
    return reply.ok ? Json{{"ok", Json::parse(reply.text)}} : Json{{"error", reply.text}};
  }
  ADD_FAILURE() << "no command " << name;
  return nullptr;
}

}  // namespace tolv::testing
