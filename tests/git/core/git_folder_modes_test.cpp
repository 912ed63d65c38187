// Suites: GitFolderModesStress
// Writes in a `core.sharedRepository=group` repository beside writes in one
// under the umask alone, eight threads at once, each write holding its repository's registration
// as the runner does. Under the umask 077 git's rule is simple to state for every entry a write
// makes in the objects, references, reflogs and index: under "group" the group may do what the
// owner may, and folders are the group's (set-group-id); under the umask alone, neither the group
// nor others get anything. The rule is first checked on git's own writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git/changes/staging.h"
#include "git/core/git_folder_modes.h"
#include "git/history/branch_edit.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace folder_modes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::write_file;

// The process's umask (and so its git's) for the scope.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : before_(::umask(mask)) {}
  ~UmaskFor() { ::umask(before_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t before_;
};

// The entries of the objects, references, reflogs and the index that break git's rule under the
// umask 077 (`group`: the setting is "group", else the umask's), each with its mode.
std::vector<std::string> entries_off_the_rule(const fs::path& root, bool group) {
  std::vector<std::string> off;
  const fs::path git_dir = root / ".git";
  for (const auto& entry : fs::recursive_directory_iterator(git_dir)) {
    const fs::path relative = entry.path().lexically_relative(git_dir);
    const std::string first = relative.begin()->string();
    if (first != "objects" && first != "refs" && first != "logs" && relative != "index") continue;
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    const mode_t mode = status.st_mode & 07777;
    const mode_t owner = (mode >> 6) & 06;
    bool kept = (mode & 07) == 0;
    if (!group) {
      kept = kept && (mode & 070) == 0;
    } else if (S_ISDIR(status.st_mode)) {
      kept = kept && (mode & 02070) == 02070;
    } else {
      kept = kept && ((mode >> 3) & 06) == owner;
    }
    if (kept) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    off.push_back(relative.string() + " " + text);
  }
  return off;
}

struct SharedRepo {
  fs::path root;
  bool group;
  std::mutex writing;  // the runner's write lock: one index write at a time in a repository
  std::set<std::string> staged;
  std::set<std::string> branches;
};

void make_repository(const SharedRepo& repo) {
  fs::create_directories(repo.root);
  if (repo.group) {
    git_in(repo.root, {"init", "-q", "-b", "main", "--shared=group"});
  } else {
    git_in(repo.root, {"init", "-q", "-b", "main"});
  }
  write_file(repo.root / "a.txt", "a\n");
  git_in(repo.root, {"add", "a.txt"});
  git_in(repo.root, {"commit", "-q", "-m", "Base"});
}

constexpr int kWriters = 8;
constexpr int kWrites = 16;

TEST(GitFolderModesStress, WritesInSharedAndUmaskRepositoriesSideBySideEachGetGitsModes) {
  const UmaskFor umask(077);
  testing::TempDir dir;
  std::array<SharedRepo, 2> repos;
  repos[0].root = dir.path() / "group";
  repos[0].group = true;
  repos[1].root = dir.path() / "umask";
  repos[1].group = false;
  for (SharedRepo& repo : repos) {
    make_repository(repo);
    // git's own writes keep the rule: new objects in new folders, a nested branch and its reflog.
    write_file(repo.root / "git.txt", "written by git\n");
    git_in(repo.root, {"add", "git.txt"});
    git_in(repo.root, {"commit", "-q", "-m", "By git"});
    git_in(repo.root, {"branch", "git/one"});
    EXPECT_EQ(entries_off_the_rule(repo.root, repo.group), std::vector<std::string>()) << repo.root;
  }

  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto write = [&](int writer, int step) {
    SharedRepo& repo = repos[(writer + step) % 2];
    const std::string tag = "w" + std::to_string(writer) + "-" + std::to_string(step);
    const git::GitFolderModes modes(repo.root);
    std::string failure;
    if (step % 2 == 0) {
      std::lock_guard held(repo.writing);
      write_file(repo.root / (tag + ".txt"), "content of " + tag + "\n");
      if (auto staged = git::stage_paths(repo.root, {tag + ".txt"}); staged) {
        repo.staged.insert(tag + ".txt");
      } else {
        failure = "stage " + tag + ": " + staged.error().message;
      }
    } else {
      // Branches of distinct names take distinct locks: made side by side.
      const std::string branch = "w" + std::to_string(writer) + "/b" + std::to_string(step);
      if (auto made = git::create_branch_from_head(repo.root, branch); made) {
        std::lock_guard held(repo.writing);
        repo.branches.insert(branch);
      } else {
        failure = "branch " + branch + ": " + made.error().message;
      }
    }
    if (!failure.empty()) {
      std::lock_guard held(failures_lock);
      failures.push_back(failure);
    }
  };
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int step = 0; step < kWrites; ++step) write(writer, step);
    });
  }
  for (auto& running : threads) running.join();
  for (const auto& failure : failures) ADD_FAILURE() << failure;

  for (SharedRepo& repo : repos) {
    SCOPED_TRACE(repo.root.string());
    EXPECT_EQ(entries_off_the_rule(repo.root, repo.group), std::vector<std::string>());
    for (const auto& file : repo.staged) EXPECT_FALSE(git_in(repo.root, {"ls-files", "--", file}).empty()) << file;
    for (const auto& branch : repo.branches) {
      EXPECT_TRUE(testing::git_try(repo.root, {"rev-parse", "-q", "--verify", "refs/heads/" + branch})) << branch;
    }
    EXPECT_EQ(repo.staged.size() + repo.branches.size(), static_cast<std::size_t>(kWriters * kWrites / 2));
  }
}

}  // namespace folder_modes
}  // namespace tolv
