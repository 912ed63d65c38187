// Reads of every kind side by side, many in flight, while the host stages and unstages and `git`
// outside refreshes the index and adds and drops a tag: the host lives on, and every read answers
// as the same request answers alone in one of the states the writers move the repository between.
// The writers only ever leave one of four states (a set of files staged or not, a tag there or
// not); rewriting the index with new file times keeps the state, so it re-reads kept indexes often.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

constexpr int kFolders = 24;
constexpr int kFilesPerFolder = 60;

std::string file_name(int folder, int file) {
  return "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
}

std::vector<std::string> files_of(int folder, int count) {
  std::vector<std::string> names;
  for (int file = 0; file < count; ++file) names.push_back(file_name(folder, file));
  return names;
}

std::string lines(const std::string& name, int count, const std::string& tag) {
  std::string text;
  for (int line = 0; line < count; ++line) text += name + " line " + std::to_string(line) + tag + "\n";
  return text;
}

void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

struct Request {
  std::string cmd;
  Json args;
};

// 1,440 tracked files over three commits (with a tag and a branch), 200 of them changed and not
// staged (`unstaged`), 10 staged (`restaged`), 20 more changed (`toggled`, staged or not by the
// writers), 30 left alone for `git` to refresh (`refreshed`), and a few untracked files.
class ReadsBesideWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& root = repo_.root();
    for (int folder = 0; folder < kFolders; ++folder) {
      for (int file = 0; file < kFilesPerFolder; ++file) {
        write_file(root / file_name(folder, file), lines(file_name(folder, file), 12, ""));
      }
    }
    write_file(root / "history.txt", lines("history", 40, " first"));
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "many files"});
    first_ = repo_.head();
    git_in(root, {"branch", "side"});
    for (int file = 0; file < 30; ++file) write_file(root / file_name(23, file), lines(file_name(23, file), 14, " second"));
    write_file(root / "history.txt", lines("history", 20, " first") + lines("history", 20, " second"));
    git_in(root, {"commit", "-q", "-am", "second"});
    second_ = repo_.head();
    git_in(root, {"tag", "-a", "v1", "-m", "version one"});
    write_file(root / "history.txt", lines("history", 10, " first") + lines("history", 30, " third"));
    git_in(root, {"commit", "-q", "-am", "third"});
    third_ = repo_.head();

    for (int folder = 0; folder < 10; ++folder) {
      for (const auto& name : files_of(folder, 20)) write_file(root / name, lines(name, 13, " changed"));
    }
    for (const auto& name : toggled_) write_file(root / name, lines(name, 12, " toggled"));
    for (const auto& name : restaged_) write_file(root / name, lines(name, 11, " staged"));
    std::vector<std::string> add{"add", "--"};
    add.insert(add.end(), restaged_.begin(), restaged_.end());
    git_in(root, add);
    for (int file = 0; file < 5; ++file) write_file(root / ("new/untracked" + std::to_string(file) + ".txt"), "new\n");
  }

  std::vector<Request> reads() const {
    return {
        {"get_status", Json::object()},
        {"get_working_diff", {{"staged", false}}},
        {"get_working_diff", {{"staged", true}}},
        {"get_working_diff", {{"staged", false}}},
        {"get_working_diff", {{"staged", true}}},
        {"get_working_diff", {{"staged", false}, {"path", "d3/f4.txt"}}},
        {"get_working_diff", {{"staged", true}, {"path", toggled_[3]}}},
        {"get_diff", {{"from", first_}, {"to", second_}}},
        {"get_ref_diff", {{"fromRef", "v1"}, {"toRef", "HEAD"}}},
        {"get_commit_graph", {{"limit", 50}}},
        {"get_branches", Json::object()},
        {"list_tags", Json::object()},
        {"get_blame", {{"path", "history.txt"}}},
        {"get_blame", {{"path", "history.txt"}, {"commitHash", second_}}},
        {"search_files", {{"query", "toggled"}, {"caseSensitive", true}, {"includeIgnored", false}}},
        {"read_file", {{"path", "d3/f4.txt"}}},
        {"read_file_at_commit", {{"path", "history.txt"}, {"commitHash", second_}}},
        {"show_commit", {{"commitHash", third_}}},
        {"get_reflog", {{"limit", 20}}},
        {"stash_list", Json::object()},
    };
  }

  Json alone(const Request& request) { return host_.call(request.cmd, request.args, repo_.root()); }

  // Every read's answer alone in each of the four states, as texts.
  std::vector<std::vector<std::string>> references() {
    const auto requests = reads();
    std::vector<std::vector<std::string>> known(requests.size());
    for (bool tagged : {false, true}) {
      if (tagged) git_in(repo_.root(), {"tag", "extra", second_});
      for (bool staged : {false, true}) {
        EXPECT_TRUE(host_.call(staged ? "stage_files" : "unstage_files", {{"paths", toggled_}}, repo_.root())
                        .contains("ok"));
        for (std::size_t at = 0; at < requests.size(); ++at) {
          const Json answer = alone(requests[at]);
          EXPECT_TRUE(answer.contains("ok")) << requests[at].cmd << ": " << answer.dump().substr(0, 300);
          known[at].push_back(answer.value("ok", Json()).dump());
        }
      }
      if (tagged) git_in(repo_.root(), {"tag", "-d", "extra"});
    }
    return known;
  }

  TempRepo repo_;
  RepoHost host_;
  std::string first_, second_, third_;
  const std::vector<std::string> toggled_ = files_of(12, 20);
  const std::vector<std::string> restaged_ = files_of(11, 10);
  const std::vector<std::string> refreshed_ = files_of(13, 30);
};

TEST_F(ReadsBesideWriters, EveryReadAnswersAsAloneAndTheHostLives) {
  const fs::path& root = repo_.root();
  ASSERT_TRUE(host_.open(root).contains("ok"));
  const auto known = references();
  const auto requests = reads();

  // Outside: new times on unchanged files and a refresh rewrite the index; a tag comes and goes.
  std::atomic<bool> done = false;
  std::thread outside([&] {
    for (int round = 0; !done; ++round) {
      for (const auto& name : refreshed_) touch(root / name);
      git_try(root, {"update-index", "-q", "--refresh"});
      git_try(root, {"status", "--porcelain"});
      git_try(root, round % 2 == 0 ? std::vector<std::string>{"tag", "extra", second_}
                                   : std::vector<std::string>{"tag", "-d", "extra"});
    }
    git_try(root, {"tag", "-d", "extra"});
  });

  // The host's writers, one at a time: stage and unstage the toggled files, and stage the staged
  // ones again after new times (the same state, a new index file).
  int write_step = 0;
  auto next_write = [&]() -> Request {
    const int step = write_step++;
    if (step % 2 == 1) {
      for (const auto& name : restaged_) touch(root / name);
      return {"stage_files", {{"paths", restaged_}}};
    }
    return {step % 4 == 0 ? "stage_files" : "unstage_files", {{"paths", toggled_}}};
  };

  struct InFlight {
    int id;
    int read;  // index into `requests`, or -1 for a write
  };
  std::deque<InFlight> in_flight;
  auto send = [&](const Request& request, int read) {
    Json args = request.args;
    args["expectedRepo"] = root.string();
    in_flight.push_back({host_.client().send(request.cmd, args), read});
  };
  constexpr int kReadsInFlight = 24;
  // Twelve rounds of every read, whatever time they take.
  const std::size_t reads_to_send = 12 * requests.size();
  std::size_t next_read = 0;
  auto send_read = [&] {
    const std::size_t at = next_read++ % requests.size();
    send(requests[at], static_cast<int>(at));
  };
  for (int i = 0; i < kReadsInFlight; ++i) send_read();
  send(next_write(), -1);

  int answered = 0, writes = 0, failed_writes = 0, mismatches = 0;
  bool host_gone = false;
  while (!in_flight.empty()) {
    const InFlight oldest = in_flight.front();
    in_flight.pop_front();
    const Json answer = host_.client().await(oldest.id, std::chrono::seconds(120));
    if (!answer.contains("ok") && !answer.contains("error")) {
      host_gone = true;
      break;
    }
    const bool more = next_read < reads_to_send;
    if (oldest.read < 0) {
      ++writes;
      if (!answer.contains("ok")) ++failed_writes;
      if (more) send(next_write(), -1);
      continue;
    }
    ++answered;
    const std::string text = answer.value("ok", Json()).dump();
    const auto& accepted = known[oldest.read];
    if (std::find(accepted.begin(), accepted.end(), text) == accepted.end() && ++mismatches <= 5) {
      const Request& request = requests[oldest.read];
      ADD_FAILURE() << request.cmd << " " << request.args.dump() << " answered unlike alone: "
                    << answer.dump().substr(0, 400);
    }
    if (more) send_read();
  }
  done = true;
  outside.join();

  if (host_gone) {
    const auto ended = host_.client().wait_exit(std::chrono::seconds(5));
    FAIL() << "the host died after " << answered << " reads, status " << ended.value_or(-1);
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_LT(failed_writes, writes);
  EXPECT_EQ(answered, static_cast<int>(reads_to_send));
  std::cerr << answered << " reads, " << writes << " writes (" << failed_writes << " refused)\n";
}

}  // namespace
}  // namespace tolv
