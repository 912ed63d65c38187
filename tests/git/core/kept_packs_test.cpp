// Suites: KeptPacks, KeptPacksStress
#include "git/core/kept_packs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

// The lines of /proc/self/maps that map a pack index of `root`, address range included.
std::set<std::string> index_mappings(const std::filesystem::path& root) {
  const std::string folder = (root / ".git" / "objects" / "pack").string() + "/";
  std::set<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(folder) != std::string::npos && line.find(".idx") != std::string::npos) found.insert(line);
  }
  return found;
}

// The pack indexes of `root` mapped now, by file name (a deleted one named so).
std::set<std::string> mapped_indexes(const std::filesystem::path& root) {
  const std::string folder = (root / ".git" / "objects" / "pack").string() + "/";
  std::set<std::string> names;
  for (const auto& line : index_mappings(root)) names.insert(line.substr(line.find(folder) + folder.size()));
  return names;
}

std::set<std::string> indexes_on_disk(const std::filesystem::path& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root / ".git" / "objects" / "pack")) {
    if (entry.path().extension() == ".idx") names.insert(entry.path().filename().string());
  }
  return names;
}

// Every commit `git log --all` lists, read through a fresh handle.
void expect_every_commit_reads(const std::filesystem::path& root) {
  auto repo = open_repository(root);
  ASSERT_TRUE(repo);
  const std::string ids = git_in(root, {"log", "--all", "--format=%H"});
  for (std::size_t at = 0; at + 40 <= ids.size(); at += 41) {
    git_oid id;
    ASSERT_EQ(git_oid_fromstrn(&id, ids.data() + at, 40), 0);
    Commit commit;
    EXPECT_EQ(git_commit_lookup(out(commit), repo->get(), &id), 0) << ids.substr(at, 40);
  }
}

TEST(KeptPacks, AreThePacksTheFolderHoldsAfterEachChange) {
  ensure_libgit2();
  TempRepo repo;
  const auto& root = repo.root();
  git_in(root, {"repack", "-q"});
  KeptPacksSlot slot;
  keep_packs_open(slot, root);
  const auto first = index_mappings(root);
  ASSERT_EQ(mapped_indexes(root), indexes_on_disk(root));

  // A command with nothing changed finds the same mapping, not a new one.
  keep_packs_open(slot, root);
  EXPECT_EQ(index_mappings(root), first);

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  int n = 0;
  auto commit = [&] { repo.commit_file("f" + std::to_string(++n) + ".txt", std::to_string(n) + "\n", "c"); };
  const Change changes[] = {
      {"a pack added", [&] { commit(); git_in(root, {"repack", "-q"}); }},
      {"everything packed into one, the old packs deleted", [&] { commit(); git_in(root, {"repack", "-a", "-d", "-q"}); }},
      {"loose objects only added", [&] { commit(); }},
      {"packed again, nothing new", [&] { git_in(root, {"repack", "-a", "-d", "-q"}); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    keep_packs_open(slot, root);
    EXPECT_EQ(mapped_indexes(root), indexes_on_disk(root));
    expect_every_commit_reads(root);
  }

  // Another repository's command lets these go; so does a quiet moment.
  TempRepo other;
  git_in(other.root(), {"repack", "-q"});
  keep_packs_open(slot, other.root());
  EXPECT_TRUE(mapped_indexes(root).empty());
  EXPECT_EQ(mapped_indexes(other.root()), indexes_on_disk(other.root()));
  drop_kept_packs(slot);
  EXPECT_TRUE(mapped_indexes(other.root()).empty());
  EXPECT_FALSE(slot.lock()->has_value());

  // No repository there: nothing kept, nothing fails.
  keep_packs_open(slot, other.dir() / "missing");
  EXPECT_FALSE(slot.lock()->has_value());
}

// Readers on fresh handles beside a thread that keeps and drops the packs and another that
// repacks: every commit keeps reading, whichever packs the kept ones are.
TEST(KeptPacksStress, ReadsBesideRepacksKeepsAndDrops) {
  ensure_libgit2();
  TempRepo repo;
  const auto& root = repo.root();
  for (int n = 0; n < 5; ++n) repo.commit_file("f" + std::to_string(n) + ".txt", std::to_string(n) + "\n", "c");
  const std::string ids = git_in(root, {"log", "--format=%H"});
  KeptPacksSlot slot;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&] {
      while (!stop) {
        keep_packs_open(slot, root);
        auto opened = open_repository(root);
        if (!opened) {
          ++failures;
          continue;
        }
        for (std::size_t at = 0; at + 40 <= ids.size(); at += 41) {
          git_oid id;
          git_oid_fromstrn(&id, ids.data() + at, 40);
          Commit commit;
          if (git_commit_lookup(out(commit), opened->get(), &id) < 0) ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      drop_kept_packs(slot);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int round = 0; round < 8; ++round) {
    git_in(root, {"repack", "-a", "-d", "-q"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tolv::git
