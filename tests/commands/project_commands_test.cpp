// Suites: ProjectCommands, ProjectWatcher
// The project commands end to end through the command host, on real repositories.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>

#include "platform/unique_fd.h"
#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "support/bounded_wait.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::git_in;

// A local AI back end that records project-loaded notices and can take its time to answer.
class EventsServer {
 public:
  EventsServer() {
    server_.Post("/events", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      notices_.push_back(Json::parse(request.body, nullptr, false));
      if (request.has_header("Accept")) accept_headers_.push_back(request.get_header_value("Accept"));
      changed_.notify_all();
      changed_.wait_for(lock, delay_, [&] { return stopping_; });
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_or_throw([&] { return server_.is_running(); }, "the test server listens");
  }
  ~EventsServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  bool wait_for_notices(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return notices_.size() >= count; });
  }
  std::vector<Json> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // The "Accept" headers the notices carried.
  std::vector<std::string> accept_headers() {
    std::lock_guard lock(mutex_);
    return accept_headers_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  std::vector<Json> notices_;
  std::vector<std::string> accept_headers_;
};

fs::path make_repo(const fs::path& dir, const std::string& branch = "main") {
  fs::create_directories(dir);
  git_in(dir, {"init", "-q", "-b", branch});
  return fs::canonical(dir);
}

fs::path make_repo_with_commit(const fs::path& dir) {
  auto root = make_repo(dir);
  testing::write_file(root / "README.md", "hello\n");
  git_in(root, {"add", "README.md"});
  git_in(root, {"commit", "-q", "-m", "first"});
  return root;
}

Json open_project(CommandHostClient& host, const fs::path& path) {
  return host.call("initialize_project", {{"path", path.string()}});
}

TEST(ProjectCommands, OpeningASubfolderOpensTheEnclosingWorkTree) {
  testing::TempDir temp;
  auto root = make_repo_with_commit(temp.path() / "my-project");
  fs::create_directories(root / "src/deep");
  CommandHostClient host;
  Json answer = open_project(host, root / "src/deep");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], (Json{{"path", root.string()}, {"name", "my-project"}, {"git_branch", "main"}}));
  EXPECT_EQ(answer["ok"]["git_branch"], git_in(root, {"rev-parse", "--abbrev-ref", "HEAD"}));
}

TEST(ProjectCommands, NamesUnbornAndDetachedHeads) {
  testing::TempDir temp;
  auto unborn = make_repo(temp.path() / "fresh", "trunk");
  auto detached = make_repo_with_commit(temp.path() / "detached");
  git_in(detached, {"checkout", "-q", "--detach"});
  const std::string head = git_in(detached, {"rev-parse", "HEAD"});
  CommandHostClient host;
  EXPECT_EQ(open_project(host, unborn)["ok"]["git_branch"], "trunk");
  EXPECT_EQ(open_project(host, detached)["ok"]["git_branch"], "detached @ " + head.substr(0, 7));
}

TEST(ProjectCommands, AMissingFolderOrAFolderOutsideARepositoryLeavesTheProjectActive) {
  testing::TempDir temp;
  auto first = make_repo_with_commit(temp.path() / "first");
  fs::create_directories(temp.path() / "plain");
  CommandHostClient host;
  ASSERT_TRUE(open_project(host, first).contains("ok"));
  EXPECT_EQ(open_project(host, temp.path() / "gone")["error"], "Path does not exist");
  Json outside = open_project(host, temp.path() / "plain");
  ASSERT_TRUE(outside.contains("error"));
  EXPECT_NE(outside["error"].get<std::string>().find("could not find repository"), std::string::npos)
      << outside.dump();
  // Still the first project: closing it by its path succeeds.
  Json closed = host.call("close_project", {{"expectedPath", first.string()}});
  ASSERT_TRUE(closed.contains("ok")) << closed.dump();
  EXPECT_EQ(closed["ok"], nullptr);
}

// The system reads a path only up to a NUL: a path holding one must not reach it cut short.
TEST(ProjectCommands, PathsHoldingANulAreRefusedNotCutShort) {
  testing::TempDir temp;
  auto root = make_repo_with_commit(temp.path() / "repo");
  fs::create_directories(temp.path() / "D");
  const std::string nul("\0", 1);
  CommandHostClient host;
  EXPECT_EQ(open_project(host, root.string() + nul + "x")["error"], "Path does not exist");
  EXPECT_EQ(host.call("clone_repository", {{"url", "https://example.invalid/team/project.git"},
                                           {"destination", (temp.path() / "D").string() + nul + "x"}})["error"],
            "Invalid clone destination: Invalid argument (os error 22)");
  EXPECT_EQ(host.call("init_repository", {{"path", (temp.path() / "D").string() + nul + "x"}})["error"],
            "data contained a nul byte that could not be represented as a string");
  EXPECT_TRUE(fs::is_empty(temp.path() / "D"));

  ASSERT_TRUE(open_project(host, root).contains("ok"));
  EXPECT_EQ(host.call("close_project", {{"expectedPath", root.string() + nul + "x"}})["error"],
            "Repository close cancelled because the active repository changed");
}

TEST(ProjectCommands, OfThreeQueuedSwitchesOnlyTheNewestRuns) {
  testing::TempDir temp;
  EventsServer server;
  auto running = make_repo_with_commit(temp.path() / "running");
  auto a = make_repo_with_commit(temp.path() / "a");
  auto b = make_repo_with_commit(temp.path() / "b");
  auto c = make_repo_with_commit(temp.path() / "c");
  CommandHostClient host({{"TOLV_AI_URL", server.url()}});
  ASSERT_TRUE(host.call("check_ai_backend").contains("ok"));  // creates the AI back-end client

  server.set_delay(1500ms);  // the running switch waits for its notice while it holds the lock
  int first = host.send("initialize_project", {{"path", running.string()}});
  ASSERT_TRUE(server.wait_for_notices(1));
  int id_a = host.send("initialize_project", {{"path", a.string()}});
  std::this_thread::sleep_for(100ms);
  int id_b = host.send("initialize_project", {{"path", b.string()}});
  std::this_thread::sleep_for(100ms);
  int id_c = host.send("initialize_project", {{"path", c.string()}});
  server.set_delay(0ms);

  EXPECT_EQ(host.await(first)["ok"]["path"], running.string());
  EXPECT_EQ(host.await(id_a)["error"], "Repository switch superseded by a newer request");
  EXPECT_EQ(host.await(id_b)["error"], "Repository switch superseded by a newer request");
  EXPECT_EQ(host.await(id_c)["ok"]["path"], c.string());
  auto notices = server.notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (Json{{"event", "project_loaded"}, {"path", running.string()}}));
  EXPECT_EQ(notices[1], (Json{{"event", "project_loaded"}, {"path", c.string()}}));
  EXPECT_EQ(server.accept_headers(), std::vector<std::string>{});  // not even libcurl's default
}

// Requests sent back to back, as a double click sends them: the later is the one applied, every
// time, whichever pool thread starts first.
TEST(ProjectCommands, OfTwoOpensSentBackToBackTheLaterAlwaysApplies) {
  testing::TempDir temp;
  const fs::path repos[] = {make_repo_with_commit(temp.path() / "one"), make_repo_with_commit(temp.path() / "two")};
  CommandHostClient host;
  for (int round = 0; round < 60; ++round) {
    const fs::path& earlier = repos[round % 2];
    const fs::path& later = repos[(round + 1) % 2];
    int first = host.send("initialize_project", {{"path", earlier.string()}});
    int second = host.send("initialize_project", {{"path", later.string()}});
    Json first_answer = host.await(first);
    Json second_answer = host.await(second);
    ASSERT_EQ(second_answer["ok"]["path"], later.string()) << "round " << round << ": " << second_answer.dump();
    if (first_answer.contains("error")) {
      EXPECT_EQ(first_answer["error"], "Repository switch superseded by a newer request");
    }
    // The open project is the later one: closing it by its path succeeds.
    if (round % 10 == 9) {
      ASSERT_EQ(host.call("close_project", {{"expectedPath", later.string()}})["ok"], nullptr) << "round " << round;
    }
  }
}

// Answers the first request (the health check) and then accepts no more connections: later
// requests sit in the listen backlog without an answer.
class SilentAfterHealthServer {
 public:
  SilentAfterHealthServer() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_.get(), 8);
    socklen_t length = sizeof address;
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    health_ = std::thread([this] {
      platform::UniqueFd client(accept(socket_.get(), nullptr, nullptr));
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = read(client.get(), buffer, sizeof buffer);
        if (count <= 0) return;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      [[maybe_unused]] auto written = write(client.get(), reply.data(), reply.size());
    });
  }
  ~SilentAfterHealthServer() { health_.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  platform::UniqueFd socket_;
  int port_ = 0;
  std::thread health_;
};

// The notice is given 5 seconds; what the switch adds to that is measured against a switch with
// no AI back-end client yet (no notice), taken in the same run, so a busy machine moves the bound.
TEST(ProjectCommands, ASilentAiBackEndDelaysASwitchOnlyBriefly) {
  constexpr auto kNoticeLimit = 5s;
  testing::TempDir temp;
  auto root = make_repo_with_commit(temp.path() / "repo");
  SilentAfterHealthServer server;
  CommandHostClient host({{"TOLV_AI_URL", server.url()}});
  auto started = std::chrono::steady_clock::now();
  Json unnoticed = host.await(host.send("initialize_project", {{"path", root.string()}}), 60s);
  const auto reference = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(unnoticed["ok"]["path"], root.string());
  EXPECT_EQ(host.call("check_ai_backend")["ok"], true);  // creates the AI back-end client
  started = std::chrono::steady_clock::now();
  Json answer = host.await(host.send("initialize_project", {{"path", root.string()}}), 120s);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer["ok"]["path"], root.string());
  EXPECT_LT(took, kNoticeLimit + 3s + 4 * reference)
      << "a switch without the notice took " << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count()
      << " ms";
}

TEST(ProjectCommands, CloseAndUnwatchFollowTheActiveProject) {
  testing::TempDir temp;
  auto first = make_repo_with_commit(temp.path() / "first");
  auto second = make_repo_with_commit(temp.path() / "second");
  CommandHostClient host;
  ASSERT_TRUE(open_project(host, first).contains("ok"));
  ASSERT_TRUE(open_project(host, second).contains("ok"));

  EXPECT_EQ(host.call("unwatch_project", {{"path", second.string()}})["ok"], false);  // the active one
  EXPECT_EQ(host.call("unwatch_project", {{"path", first.string() + "/"}})["ok"], true);
  EXPECT_EQ(host.call("unwatch_project", {{"path", first.string()}})["ok"], false);
  EXPECT_EQ(host.call("unwatch_project", {{"path", (temp.path() / "never").string()}})["ok"], false);

  EXPECT_EQ(host.call("close_project", {{"expectedPath", first.string()}})["error"],
            "Repository close cancelled because the active repository changed");
  EXPECT_EQ(host.call("close_project", {{"expectedPath", second.string() + "/."}})["ok"], nullptr);
  EXPECT_EQ(host.call("close_project", {{"expectedPath", second.string()}})["ok"], nullptr);  // nothing open
  EXPECT_EQ(host.call("close_project")["error"],
            "invalid args `expectedPath` for command `close_project`: command close_project missing required key "
            "expectedPath");
}

TEST(ProjectCommands, InitRepositoryCreatesMissingParents) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "a/b/c";
  CommandHostClient host;
  EXPECT_EQ(host.call("init_repository", {{"path", target.string()}})["ok"], nullptr);
  EXPECT_EQ(git_in(target, {"rev-parse", "--is-inside-work-tree"}), "true");
  testing::write_file(target / "x.txt", "x");
  git_in(target, {"add", "x.txt"});
  git_in(target, {"commit", "-q", "-m", "x"});
  EXPECT_EQ(host.call("init_repository", {{"path", target.string()}})["ok"], nullptr);  // again: fine
  EXPECT_EQ(git_in(target, {"rev-list", "--count", "HEAD"}), "1");
  testing::write_file(temp.path() / "file", "x");
  EXPECT_TRUE(host.call("init_repository", {{"path", (temp.path() / "file/sub").string()}}).contains("error"));
}

TEST(ProjectCommands, PickFolderAnswersTheDialogsChoiceOrNull) {
  testing::TempDir temp;
  {
    CommandHostClient host({{"TOLV_HOST_PICK_FOLDER", temp.path().string()}});
    EXPECT_EQ(host.call("pick_folder")["ok"], temp.path().string());
  }
  CommandHostClient cancelled({{"TOLV_HOST_PICK_FOLDER", std::nullopt}});
  EXPECT_EQ(cancelled.call("pick_folder")["ok"], nullptr);
}

// ---- "file-changes" through the host ----

// The batches of one burst of changes: the first may take a while on a busy machine, then
// stragglers are collected for longer than the quiet interval.
std::vector<Json> batches_of_burst(CommandHostClient& host) {
  std::vector<Json> batches;
  if (auto first = host.wait_event("file-changes", [](const Json&) { return true; }, 120s)) {
    batches.push_back(std::move(*first));
  }
  for (auto& more : host.events_during("file-changes", 700ms)) batches.push_back(std::move(more));
  return batches;
}

std::set<std::string> event_paths(const Json& batch) {
  std::set<std::string> paths;
  for (const auto& event : batch["events"]) paths.insert(event["path"].get<std::string>());
  return paths;
}

TEST(ProjectWatcher, QuickSavesAndShortLivedFilesGiveOneEventEach) {
  testing::TempDir temp;
  auto root = make_repo_with_commit(temp.path() / "repo");
  CommandHostClient host;
  ASSERT_TRUE(open_project(host, root).contains("ok"));
  for (int i = 0; i < 3; ++i) {
    std::ofstream(root / "README.md", std::ios::app) << i;
    std::this_thread::sleep_for(30ms);
  }
  testing::write_file(root / "scratch.tmp", "x");
  fs::remove(root / "scratch.tmp");
  auto batches = batches_of_burst(host);
  ASSERT_EQ(batches.size(), 1u);
  const Json& batch = batches[0];
  EXPECT_EQ(batch["project_path"], root.string());
  ASSERT_EQ(batch["count"], 2);
  std::map<std::string, std::string> types;
  for (const auto& event : batch["events"]) {
    types[event["path"]] = event["change_type"];
    EXPECT_EQ(event["metadata"], Json::object());
  }
  EXPECT_EQ(types[(root / "README.md").string()], "modified");
  EXPECT_EQ(types[(root / "scratch.tmp").string()], "deleted");
}

TEST(ProjectWatcher, ReportsIndexAndRefsButNotObjectsOrNodeModules) {
  testing::TempDir temp;
  auto root = make_repo_with_commit(temp.path() / "repo");
  fs::create_directories(root / "node_modules/pkg");
  CommandHostClient host;
  ASSERT_TRUE(open_project(host, root).contains("ok"));
  testing::write_file(root / "node_modules/pkg/index.js", "x");
  testing::write_file(root / "new.txt", "new");
  git_in(root, {"add", "new.txt"});
  git_in(root, {"commit", "-q", "-m", "second"});
  auto batches = batches_of_burst(host);
  ASSERT_GE(batches.size(), 1u);
  std::set<std::string> paths;
  for (const auto& batch : batches) {
    auto some = event_paths(batch);
    paths.insert(some.begin(), some.end());
  }
  EXPECT_TRUE(paths.count((root / ".git/index").string()));
  EXPECT_TRUE(paths.count((root / ".git/refs/heads/main").string()));
  EXPECT_TRUE(paths.count((root / "new.txt").string()));
  for (const auto& path : paths) {
    EXPECT_EQ(path.find("/.git/objects"), std::string::npos) << path;
    EXPECT_EQ(path.find("node_modules"), std::string::npos) << path;
    EXPECT_EQ(path.find("/.git/logs"), std::string::npos) << path;
  }
}

TEST(ProjectWatcher, NestedRootsAndClosingTheLastRoot) {
  testing::TempDir temp;
  auto outer = make_repo_with_commit(temp.path() / "outer");
  auto inner = make_repo_with_commit(outer / "lib");
  CommandHostClient host;
  ASSERT_TRUE(open_project(host, outer).contains("ok"));
  ASSERT_TRUE(open_project(host, inner).contains("ok"));
  testing::write_file(inner / "x.c", "int x;");
  testing::write_file(outer / "y.txt", "y");
  auto batches = batches_of_burst(host);
  std::map<std::string, std::set<std::string>> by_root;
  for (const auto& batch : batches) {
    auto some = event_paths(batch);
    by_root[batch["project_path"]].insert(some.begin(), some.end());
  }
  EXPECT_EQ(by_root[inner.string()], std::set<std::string>{(inner / "x.c").string()});
  EXPECT_EQ(by_root[outer.string()], std::set<std::string>{(outer / "y.txt").string()});

  // Closing the inner project and releasing the outer one leaves nothing watched.
  EXPECT_EQ(host.call("close_project", {{"expectedPath", inner.string()}})["ok"], nullptr);
  EXPECT_EQ(host.call("unwatch_project", {{"path", outer.string()}})["ok"], true);
  testing::write_file(outer / "after.txt", "a");
  testing::write_file(inner / "after.c", "a");
  EXPECT_TRUE(host.events_during("file-changes", 700ms).empty());
}

}  // namespace
}  // namespace tolv
