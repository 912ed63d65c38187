// Every command that reads the Git configuration, many in flight, beside each command that writes
// it, with includeIf sections in the repository's own file, in the global file, in a file the
// repository's file includes, or nowhere: the host lives through every row and answers every
// request, and every read and every write that no order can refuse succeeds, but for libgit2's
// torn reading of a file replaced under it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::git_in;
using testing::RepoHost;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

enum class Conditions { Nowhere, RepositoryFile, GlobalFile, IncludedFile };

struct ConfigRequest {
  std::string cmd;
  Json args;
};

// A writer's n-th request; `always_ok` when no order of its writes can make one fail.
struct ConfigWriter {
  const char* name;
  bool always_ok;
  std::function<ConfigRequest(int step)> request;
};

// libgit2 1.5 measures a configuration file, then opens it and reads that many bytes: a file
// renamed over it in between reads short (an error) or cut (a parse error).
bool torn_file_read(const Json& answer) {
  const std::string error = answer.value("error", "");
  return error.starts_with("could not read (expected ") || error.starts_with("failed to parse config file");
}

constexpr int kInFlight = 64;
constexpr int kRequestsPerRow = 2400;
constexpr auto kRowTime = std::chrono::seconds(5);

// A repository on branch "main" with a remote "origin" whose two branches "side" can track, a
// second repository to add as a submodule, and the host, its home holding the global file.
class ConfigReadsBesideWrites : public ::testing::TestWithParam<std::tuple<Conditions, int>> {
 protected:
  void SetUp() override {
    const fs::path& root = repo_.root();
    git_in(root, {"branch", "-M", "main"});
    git_in(root, {"branch", "side"});
    git_in(root, {"remote", "add", "origin", "https://example.com/origin.git"});
    git_in(root, {"update-ref", "refs/remotes/origin/main", "HEAD"});
    git_in(root, {"update-ref", "refs/remotes/origin/side", "HEAD"});
    fs::create_directories(root / "libs");
    module_url_ = "file://" + module_.root().string();
    write_file(files_.path() / "identity.cfg", "[user]\n\tname = Included Name\n\temail = included@example.com\n");
    write_file(host_.home() / ".gitconfig", "[user]\n\tname = Global Name\n");
    const std::string sections = conditional_includes(files_.path() / "identity.cfg");
    switch (std::get<0>(GetParam())) {
      case Conditions::Nowhere: break;
      case Conditions::RepositoryFile: append(root / ".git/config", sections); break;
      case Conditions::GlobalFile: append(host_.home() / ".gitconfig", sections); break;
      case Conditions::IncludedFile:
        write_file(files_.path() / "conditions.cfg", sections);
        append(root / ".git/config", "[include]\n\tpath = " + (files_.path() / "conditions.cfg").string() + "\n");
        break;
    }
    ASSERT_TRUE(host_.open(root).contains("ok"));
  }

  // Two conditions that hold (this repository's Git folder, its branch) and many that never do,
  // of many lengths: libgit2 allocates each condition's text as it weighs it, so one of them
  // takes whatever block of memory was freed last.
  std::string conditional_includes(const fs::path& target) const {
    const std::string path_line = "\tpath = " + target.string() + "\n";
    std::string text = "[includeIf \"gitdir:" + (repo_.root() / ".git").string() + "\"]\n" + path_line;
    text += "[includeIf \"onbranch:main\"]\n" + path_line;
    for (int length = 200; length <= 400; length += 8) {
      text += "[includeIf \"gitdir:/" + std::string(length, 'p') + "/**\"]\n" + path_line;
    }
    return text;
  }

  static void append(const fs::path& file, const std::string& text) { write_file(file, testing::read_text(file) + text); }

  std::vector<ConfigRequest> reads() const {
    return {{"list_git_config", Json::object()},
            {"get_git_config", {{"key", "user.name"}}},
            {"get_git_config", {{"key", "user.email"}}},
            {"list_remotes", Json::object()},
            {"get_branches", Json::object()},
            {"list_submodules", Json::object()}};
  }

  std::vector<ConfigWriter> writers() const {
    const std::string url = module_url_;
    return {
        {"remotes", false,
         [](int step) -> ConfigRequest {
           const std::string first = "r" + std::to_string(step / 4 % 3), second = "s" + std::to_string(step / 4 % 3);
           switch (step % 4) {
             case 0: return {"add_remote", {{"name", first}, {"url", "https://example.com/" + first + ".git"}}};
             case 1: return {"rename_remote", {{"oldName", first}, {"newName", second}}};
             case 2: return {"set_remote_url", {{"name", second}, {"url", "https://example.com/moved.git"}}};
             default: return {"remove_remote", {{"name", second}}};
           }
         }},
        {"upstream", true,
         [](int step) -> ConfigRequest {
           const char* tracked = step % 2 == 0 ? "refs/remotes/origin/main" : "refs/remotes/origin/side";
           return {"set_branch_upstream", {{"branchName", "side"}, {"upstreamRef", tracked}}};
         }},
        {"repository settings", true,
         [](int step) -> ConfigRequest {
           if (step % 2 == 1) return {"unset_git_config", {{"key", "tolv.probe"}, {"global", false}}};
           return {"set_git_config", {{"key", "tolv.probe"}, {"value", "v" + std::to_string(step % 3)}, {"global", false}}};
         }},
        {"global settings", true,
         [](int step) -> ConfigRequest {
           if (step % 2 == 1) return {"unset_git_config", {{"key", "tolv.probe"}, {"global", true}}};
           return {"set_git_config", {{"key", "tolv.probe"}, {"value", "v" + std::to_string(step % 3)}, {"global", true}}};
         }},
        {"submodules", false,
         [url](int step) -> ConfigRequest {
           if (step % 2 == 1) return {"submodule_remove", {{"path", "libs/module"}}};
           return {"submodule_add", {{"url", url}, {"path", "libs/module"}}};
         }},
    };
  }

  TempRepo repo_;
  TempRepo module_;
  TempDir files_;
  RepoHost host_;
  std::string module_url_;
};

TEST_P(ConfigReadsBesideWrites, TheHostLivesAndAnswersEveryRequest) {
  const fs::path& root = repo_.root();
  const auto requests = reads();
  const ConfigWriter writer = writers()[std::get<1>(GetParam())];

  struct InFlight {
    int id;
    int read;  // index into `requests`, or -1 for a write
  };
  std::deque<InFlight> in_flight;
  int sent = 0, next_read = 0, write_step = 0;
  auto send_next = [&] {
    const bool write = ++sent % 10 == 0;
    const int read = write ? -1 : next_read++ % static_cast<int>(requests.size());
    ConfigRequest request = write ? writer.request(write_step++) : requests[read];
    request.args["expectedRepo"] = root.string();
    in_flight.push_back({host_.client().send(request.cmd, request.args), read});
  };
  for (int i = 0; i < kInFlight; ++i) send_next();

  int answered = 0, writes = 0, failed_writes = 0, failed_reads = 0, torn = 0;
  const auto until = Clock::now() + kRowTime;
  while (!in_flight.empty()) {
    const InFlight oldest = in_flight.front();
    in_flight.pop_front();
    const Json answer = host_.client().await(oldest.id);
    if (!answer.contains("ok") && !answer.contains("error")) {
      const auto ended = host_.client().wait_exit(std::chrono::seconds(5));
      FAIL() << "the host died after " << answered << " answers, status " << ended.value_or(-1);
    }
    ++answered;
    if (torn_file_read(answer)) {
      ++torn;
    } else if (oldest.read < 0) {
      ++writes;
      if (!answer.contains("ok") && ++failed_writes <= 3 && writer.always_ok) {
        ADD_FAILURE() << "write refused: " << answer.dump().substr(0, 300);
      }
    } else if (!answer.contains("ok") && ++failed_reads <= 3) {
      ADD_FAILURE() << requests[oldest.read].cmd << " failed: " << answer.dump().substr(0, 300);
    }
    if (sent < kRequestsPerRow && Clock::now() < until) send_next();
  }
  EXPECT_EQ(failed_reads, 0);
  if (writer.always_ok) EXPECT_EQ(failed_writes, 0);
  EXPECT_LT(failed_writes, writes);
  // What every write left is a configuration git reads whole.
  EXPECT_FALSE(git_in(root, {"config", "--list"}).empty());
  std::cerr << writer.name << ": " << answered << " answers, " << writes << " writes (" << failed_writes
            << " refused), " << torn << " torn file reads\n";
}

std::string row_name(const ::testing::TestParamInfo<std::tuple<Conditions, int>>& info) {
  static const char* const kPlaces[] = {"NoIncludeIf", "InRepositoryFile", "InGlobalFile", "InIncludedFile"};
  static const char* const kWriters[] = {"Remotes", "Upstream", "RepositorySettings", "GlobalSettings", "Submodules"};
  return std::string(kPlaces[static_cast<int>(std::get<0>(info.param))]) + "_" + kWriters[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryPlaceEveryWriter, ConfigReadsBesideWrites,
                         ::testing::Combine(::testing::Values(Conditions::Nowhere, Conditions::RepositoryFile,
                                                              Conditions::GlobalFile, Conditions::IncludedFile),
                                            ::testing::Range(0, 5)),
                         row_name);

}  // namespace
}  // namespace tolv
