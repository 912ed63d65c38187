// A big tracked file rewritten in place (truncated, then written, as most editors save) while the
// working diff reads it: each diff answers or fails with a message, and the host lives on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// About `bytes` of numbered lines starting with `first`.
std::string numbered(const std::string& first, std::size_t bytes) {
  std::string text = first + "\n";
  for (int line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + " of a big file\n";
  return text;
}

void rewrite_in_place(const fs::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  // In pieces, so the file is short for a while.
  for (std::size_t at = 0; at < content.size(); at += 1 << 20) {
    if (::write(fd, content.data() + at, std::min<std::size_t>(1 << 20, content.size() - at)) < 0) break;
  }
  ::close(fd);
}

TEST(RewrittenUnderDiff, ABigFileRewrittenInPlaceNeverKillsTheHost) {
  TempRepo repo;
  const fs::path& root = repo.root();
  constexpr std::size_t kBytes = 20u << 20;  // beyond what used to be read rather than mapped
  repo.commit_file("big.txt", numbered("committed", kBytes), "big");
  // Of one length, so each answer stays small; each rewrite still empties the file first.
  const std::string edits[] = {numbered("edited once", kBytes), numbered("edited anew", kBytes)};
  write_file(root / "big.txt", edits[0]);
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int round = 0; !done; ++round) {
      rewrite_in_place(root / "big.txt", edits[round % 2]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Each diff reads and prints two files of 20 MB on a machine that may be busy: its answer is
  // waited for far longer than that takes.
  int answered = 0, failed = 0;
  double slowest_seconds = 0;
  while (answered + failed < 8) {
    const auto asked = std::chrono::steady_clock::now();
    const Json diff = host.client().await(
        host.client().send("get_working_diff", {{"staged", false}, {"expectedRepo", root.string()}}),
        std::chrono::seconds(180));
    if (!diff.contains("ok") && !diff.contains("error")) break;  // the host is gone, or never answered
    slowest_seconds =
        std::max(slowest_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    ++(diff.contains("ok") ? answered : failed);
  }
  done = true;
  writer.join();
  EXPECT_EQ(answered + failed, 8);
  EXPECT_TRUE(host.call("get_status", Json::object(), root).contains("ok"));
  const auto ended = host.client().wait_exit(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended) << "the host ended with status " << ended.value_or(0);
  std::cerr << answered << " diffs answered, " << failed << " failed while the file was rewritten; the slowest took "
            << slowest_seconds << " s\n";
}

}  // namespace
}  // namespace tolv
