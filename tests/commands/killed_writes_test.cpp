// A host killed the moment a file it rewrites first changes on disk leaves that file whole:
// either the old or the new content, never anything in between.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/leftover_temporaries.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RepoHost;
using testing::TempRepo;

// Each test has a command host rewrite a file in a temporary repository, kills it partway and then
// inspects the disk. In the first two tests KillAtFirstChange polls the target from its own thread
// and sends the kill; its wait() has to return before the file is read. The third test lets a file
// size limit do the killing, which leaves a half-written temporary for a second host to clear
// away.
constexpr int kKills = 10;

// About 5 MB of numbered lines, each starting with `tag`.
std::string big_text(const std::string& tag) {
  std::string text;
  // The size is checked before each append, so the text always ends on a whole line, just past
  // 5,000,000 bytes.
  for (int line = 0; text.size() < 5'000'000; ++line) text += tag + " line " + std::to_string(line) + "\n";
  return text;
}

// A file renamed over the target shows as a new inode, and one cut or grown in place shows as a
// new size, so comparing both notices either way of writing.
struct FileIdentity {
  ino_t inode = 0;
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const fs::path& path) {
  struct stat st {};
  // A missing file yields inode 0 and size -1, which no existing file has, so a target that
  // vanishes also counts as changed.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size};
}

// Watches `target` from another thread and kills the host with SIGKILL at the first change of
// the file's size or inode; false when nothing changed in time.
class KillAtFirstChange {
 public:
  // `before` is captured on the constructing thread, before the watcher starts. A request sent
  // after the constructor returns therefore cannot slip its change in ahead of the baseline.
  KillAtFirstChange(const fs::path& target, pid_t host)
      : watcher_([this, target, host, before = identity(target)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
          while (std::chrono::steady_clock::now() < deadline) {
            if (identity(target) != before) {
              ::kill(host, SIGKILL);
              changed_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
          }
        }) {}

  // Call it exactly once per object: a second join throws, and destroying a thread that was never
  // joined ends the program. The join also orders the watcher's write to changed_ before this
  // read, so a plain bool is enough.
  bool wait() {
    watcher_.join();
    return changed_;
  }

 private:
  // Stays ahead of watcher_, because members are initialised in declaration order and the thread
  // may set this as soon as it starts.
  bool changed_ = false;
  std::thread watcher_;
};

// What is left: "old", "new", or a description of anything else.
std::string outcome(const fs::path& path, const std::string& old_text, const std::string& new_text) {
  const std::string left = read_text(path);
  if (left == old_text) return "old";
  if (left == new_text) return "new";
  // Gives only the length, which keeps megabytes of text out of the failure message.
  return std::to_string(left.size()) + " other bytes";
}

TEST(KilledWrites, WriteFileLeavesTheOldOrTheNewContent) {
  TempRepo repo;
  const fs::path target = repo.root() / "big.txt";
  const std::string old_text = big_text("old");
  // The tags "old" and "new" are equally long, so without this ending both texts would have the
  // same size; with it the new one is 12 bytes longer.
  const std::string new_text = big_text("new") + "the new end\n";

  for (int round = 0; round < kKills; ++round) {
    // The previous round may have left the new text, so the old one is put back before the watcher
    // takes its baseline.
    testing::write_file(target, old_text);
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    KillAtFirstChange killer(target, host.client().pid());
    host.client().send("write_file",
                       {{"path", "big.txt"}, {"content", new_text}, {"expectedRepo", repo.root().string()}});
    ASSERT_TRUE(killer.wait()) << "round " << round << ": the file never changed";
    const std::string left = outcome(target, old_text, new_text);
    EXPECT_TRUE(left == "old" || left == "new") << "round " << round << ": " << left;
  }
}

TEST(KilledWrites, LineDiscardLeavesTheOldOrTheNewContent) {
  TempRepo repo;
  const fs::path target = repo.root() / "big.txt";
  const std::string committed = big_text("kept");
  repo.commit_file("big.txt", committed, "big file");
  // Steps past the first newline at or after the halfway point, so the split falls at the start of
  // a line. In "aa\nbb\ncc\n" (9 bytes) the search from 4 finds 5, and the split is 6, just before
  // "cc".
  const std::size_t middle = committed.find('\n', committed.size() / 2) + 1;
  const std::string edited = committed.substr(0, middle) + "added by hand\n" + committed.substr(middle);
  testing::write_file(target, edited);

  Json hunk;
  {
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    Json diff = host.call("get_working_diff", {{"staged", false}, {"path", "big.txt"}}, repo.root());
    ASSERT_EQ(diff["ok"][0]["hunks"].size(), 1u) << diff.dump().substr(0, 500);
    // Every round starts from the same edited text, so this one hunk serves them all after its
    // host is gone.
    hunk = diff["ok"][0]["hunks"][0];
  }
  std::size_t added = 0;
  while (added < hunk["lines"].size() && hunk["lines"][added]["line_type"] != "add") ++added;
  ASSERT_LT(added, hunk["lines"].size());

  for (int round = 0; round < kKills; ++round) {
    testing::write_file(target, edited);
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    KillAtFirstChange killer(target, host.client().pid());
    host.client().send("discard_lines", {{"path", "big.txt"},
                                         {"hunk", hunk},
                                         {"lineIndices", Json::array({added})},
                                         {"expectedRepo", repo.root().string()}});
    ASSERT_TRUE(killer.wait()) << "round " << round << ": the file never changed";
    // Discarding the single added line gives back the committed text, so here that is the "new"
    // content and the edited text is the "old".
    const std::string left = outcome(target, edited, committed);
    EXPECT_TRUE(left == "old" || left == "new") << "round " << round << ": " << left;
  }
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  // The iteration order is unspecified, so callers may rely on the count, or on front() when there
  // is exactly one name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

TEST(KilledWrites, TemporaryOfAKilledWriteIsRemovedAtTheNextWriteInItsFolder) {
  TempRepo repo;
  fs::create_directory(repo.root() / "docs");
  repo.commit_file("docs/big.txt", "small\n", "docs");
  const fs::path folder = repo.root() / "docs";
  constexpr rlim_t kWrittenBeforeTheKill = 1 << 20;
  {
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    // The kernel kills the host (SIGXFSZ) in the write that passes this size, so the kill lands
    // in the middle of writing the temporary however loaded the machine is.
    const struct rlimit file_size {kWrittenBeforeTheKill, RLIM_INFINITY};
    // SIGXFSZ dumps core by default; a zero limit prevents that.
    const struct rlimit no_core {0, 0};
    ASSERT_EQ(::prlimit(host.client().pid(), RLIMIT_CORE, &no_core, nullptr), 0);
    ASSERT_EQ(::prlimit(host.client().pid(), RLIMIT_FSIZE, &file_size, nullptr), 0);
    host.client().send("write_file", {{"path", "docs/big.txt"},
                                      {"content", big_text("new")},
                                      {"expectedRepo", repo.root().string()}});
    ASSERT_EQ(host.client().wait_exit(std::chrono::seconds(120)), std::optional<int>(128 + SIGXFSZ));
  }
  const auto left = names_starting(folder, ".big.txt.tmp-");
  ASSERT_EQ(left.size(), 1u);
  // A write that crosses the limit is shortened to end at it, so the leftover holds exactly
  // 1,048,576 bytes of the 5 MB sent.
  EXPECT_EQ(fs::file_size(folder / left.front()), kWrittenBeforeTheKill);
  EXPECT_EQ(testing::git_in(repo.root(), {"status", "--porcelain", "-uall"}), "?? docs/" + left.front());
  // A name like a temporary's whose writer still runs is not touched.
  const std::string running = platform::temporary_name_for("notes.txt", platform::current_writer(), 0xaa);
  testing::write_file(folder / running, "another writer's\n");

  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  // Writes a different file on purpose: the leftover of big.txt has to go although big.txt is not
  // the one being written.
  EXPECT_EQ(host.call("write_file", {{"path", "docs/other.txt"}, {"content", "x\n"}}, repo.root())["ok"], nullptr);
  EXPECT_TRUE(names_starting(folder, ".big.txt.tmp-").empty());
  EXPECT_EQ(read_text(folder / "big.txt"), "small\n");
  EXPECT_EQ(read_text(folder / running), "another writer's\n");
  EXPECT_EQ(testing::git_in(repo.root(), {"status", "--porcelain", "-uall"}),
            "?? docs/" + running + "\n?? docs/other.txt");
}

}  // namespace
}  // namespace tolv
