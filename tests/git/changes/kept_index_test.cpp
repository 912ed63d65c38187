// The index kept between working-tree diffs answers as a freshly read one after every change.
#include "git/changes/kept_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/changes/diff_queries.h"
#include "git/changes/status.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

std::vector<std::string> listed(const GitResult<std::vector<FileDiff>>& files) {
  EXPECT_TRUE(files) << files.error().text();
  std::vector<std::string> texts;
  if (files) {
    for (const auto& file : *files) texts.push_back(file.status + " " + file.path);
  }
  return texts;
}

TEST(KeptIndex, DiffsFollowEveryChangeOfTheIndex) {
  TempRepo repo;
  const fs::path& root = repo.root();
  write_file(root / "a.txt", "one\n");
  git_in(root, {"add", "a.txt"});
  git_in(root, {"commit", "-q", "-m", "first"});
  KeptIndexSlot slot;
  auto staged = [&] { return listed(diff_working_tree(root, true, std::nullopt, WorktreeScan::changed_only, &slot)); };
  auto unstaged = [&] { return listed(diff_working_tree(root, false, std::nullopt, WorktreeScan::changed_only, &slot)); };

  EXPECT_TRUE(staged().empty());
  ASSERT_NE(*slot.lock(), nullptr);  // kept for the next answer

  // Each step changes the index behind the kept one's back, as git or another command does.
  write_file(root / "a.txt", "two\n");
  EXPECT_EQ(unstaged(), std::vector<std::string>{"modified a.txt"});
  git_in(root, {"add", "a.txt"});
  EXPECT_TRUE(unstaged().empty());
  EXPECT_EQ(staged(), std::vector<std::string>{"modified a.txt"});
  write_file(root / "b.txt", "new\n");
  git_in(root, {"add", "b.txt"});
  EXPECT_EQ(staged(), (std::vector<std::string>{"modified a.txt", "added b.txt"}));
  git_in(root, {"reset", "-q"});
  EXPECT_TRUE(staged().empty());
  // Without its file the index is empty: every committed file is staged for deletion.
  fs::remove(root / ".git" / "index");
  EXPECT_EQ(staged(), (std::vector<std::string>{"deleted README.md", "deleted a.txt"}));
}

// Status reads the kept index as well: after each change of the index behind its back it lists
// the rows of an index read afresh.
TEST(KeptIndex, StatusFollowsEveryChangeOfTheIndex) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "one\n", "first");
  repo.commit_file("lib/b.txt", "two\n", "second");
  KeptIndexSlot slot;
  auto rows = [&](KeptIndexSlot* kept) {
    auto listed = collect_status(root, WorktreeScan::changed_only, kept);
    EXPECT_TRUE(listed) << listed.error().text();
    return listed ? *listed : std::vector<StatusEntry>{};
  };
  auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    const auto kept = rows(&slot);
    EXPECT_EQ(kept, rows(nullptr));
    EXPECT_NE(*slot.lock(), nullptr);  // kept for the next answer
    return kept;
  };

  EXPECT_TRUE(agree("clean").empty());
  write_file(root / "a.txt", "changed\n");
  EXPECT_EQ(agree("edited"), (std::vector<StatusEntry>{{"a.txt", "wt_modified", "file"}}));
  git_in(root, {"add", "a.txt"});
  EXPECT_EQ(agree("staged"), (std::vector<StatusEntry>{{"a.txt", "index_modified", "file"}}));
  git_in(root, {"mv", "lib/b.txt", "c.txt"});
  agree("moved in the index");
  fs::rename(root / "c.txt", root / "lib" / "d.txt");
  agree("moved again on disk");
  git_in(root, {"reset", "-q"});
  agree("unstaged");
  fs::remove(root / ".git" / "index");
  agree("without an index file");
}

// The commit and reference diffs read the kept index for its attributes files: a ".gitattributes"
// staged or unstaged behind its back counts at once, as in an index read afresh, in one pass and
// over threads (many files).
TEST(KeptIndex, CommitDiffsFollowTheAttributesOfTheIndex) {
  for (const int others : {0, 140}) {
    SCOPED_TRACE(others);
    TempRepo repo;
    const fs::path& root = repo.root();
    write_file(root / "data.bin", "one\n");
    for (int i = 0; i < others; ++i) write_file(root / ("f" + std::to_string(i) + ".bin"), "x\n");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "first"});
    const std::string base = repo.head();
    write_file(root / "data.bin", "two\n");
    for (int i = 0; i < others; ++i) write_file(root / ("f" + std::to_string(i) + ".bin"), "y\n");
    git_in(root, {"commit", "-q", "-a", "-m", "second"});
    const std::string head = repo.head();
    KeptIndexSlot slot;
    auto binary = [&](const GitResult<std::vector<FileDiff>>& files) {
      EXPECT_TRUE(files) << files.error().text();
      for (const auto& file : *files) {
        if (file.path == "data.bin") return file.is_binary;
      }
      ADD_FAILURE() << "no data.bin";
      return false;
    };
    auto check = [&](bool expected) {
      EXPECT_EQ(binary(diff_commits(root, base, head, &slot)), expected);
      ASSERT_NE(*slot.lock(), nullptr);  // kept for the next answer
      EXPECT_EQ(binary(diff_refs(root, base, head, &slot)), expected);
      EXPECT_EQ(binary(diff_commits(root, base, head)), expected);  // the index read afresh
    };
    check(false);
    // In the index alone: read there when the working tree has none.
    write_file(root / ".gitattributes", "*.bin binary\n");
    git_in(root, {"add", ".gitattributes"});
    fs::remove(root / ".gitattributes");
    check(true);
    git_in(root, {"rm", "-q", "--cached", ".gitattributes"});
    check(false);
  }
}

git_index* index_of(git_repository* repo) {
  Index index;
  EXPECT_EQ(git_repository_index(out(index), repo), 0);
  return index.get();  // the repository keeps its own reference
}

// Two answers at once never share an index: one re-reading it would free entries the other walks.
TEST(KeptIndex, IsLentToOneAnswerAtATime) {
  TempRepo repo;
  KeptIndexSlot slot;
  auto first_repo = open_repository(repo.root());
  auto second_repo = open_repository(repo.root());
  ASSERT_TRUE(first_repo && second_repo);
  { const auto warm = use_kept_index(first_repo->get(), &slot); }
  git_index* kept = (*slot.lock())->index.get();

  auto first = use_kept_index(first_repo->get(), &slot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(index_of(first_repo->get()), kept);
  EXPECT_EQ(*slot.lock(), nullptr);  // out of the slot while lent
  auto second = use_kept_index(second_repo->get(), &slot);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(index_of(second_repo->get()), kept);

  first.reset();
  EXPECT_EQ((*slot.lock())->index.get(), kept);
  second.reset();
  ASSERT_NE(*slot.lock(), nullptr);  // one kept for the next answer
  EXPECT_NE((*slot.lock())->index.get(), kept);
}

}  // namespace
}  // namespace tolv::git
