// The commit texts a graph walk keeps for its pages: what the budget lets in, and commits read
// through them by libgit2 when the objects themselves are gone.
#include "git/history/commit_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "git/core/repository_open.h"
#include "git/history/graph_walk_order.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;

git_oid id_of(const std::string& hex) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstrn(&id, hex.data(), GIT_OID_HEXSZ), 0) << hex;
  return id;
}

std::string hex_id(char digit) { return std::string(GIT_OID_HEXSZ, digit); }

TEST(CommitTexts, KeepsTextsWhileTheBudgetLastsAndTheFirstOfTwoForOneId) {
  struct Add {
    char id;
    std::string text;
    bool kept;
  };
  const std::vector<Add> adds{{'1', "first", true},  {'2', "second", true}, {'1', "again", true},
                              {'3', "too long for what is left", false}, {'4', "", true}, {'5', "x", true}};
  CommitTexts texts(5 + 6 + 5 + 1);
  for (const auto& add : adds) EXPECT_EQ(texts.add(id_of(hex_id(add.id)), add.text), add.kept) << add.text;
  texts.finish();
  EXPECT_EQ(texts.find(id_of(hex_id('1'))), std::optional<std::string_view>("first"));
  EXPECT_EQ(texts.find(id_of(hex_id('2'))), std::optional<std::string_view>("second"));
  EXPECT_EQ(texts.find(id_of(hex_id('3'))), std::nullopt);
  EXPECT_EQ(texts.find(id_of(hex_id('4'))), std::optional<std::string_view>(""));
  EXPECT_EQ(texts.find(id_of(hex_id('5'))), std::optional<std::string_view>("x"));
  EXPECT_EQ(texts.find(id_of(hex_id('6'))), std::nullopt);

  CommitTexts none(0);
  EXPECT_FALSE(none.add(id_of(hex_id('1')), "a"));
  none.finish();
  EXPECT_EQ(none.find(id_of(hex_id('1'))), std::nullopt);
}

// A walk keeps the texts of the commits it read; a repository given them reads those commits
// (as libgit2 parses them) though their objects are deleted, and every other object from disk.
TEST(CommitTexts, ARepositoryReadsTheKeptCommitsWhenTheirObjectsAreGone) {
  TempRepo repo;
  for (int i = 0; i < 4; ++i) {
    repo.commit_file("f" + std::to_string(i) + ".txt", "content " + std::to_string(i),
                     "commit " + std::to_string(i) + "\n\nbody " + std::to_string(i));
  }
  const fs::path root = repo.root();
  std::vector<std::string> commits;
  std::istringstream listed(git_in(root, {"rev-list", "HEAD"}));
  for (std::string line; std::getline(listed, line);) commits.push_back(line);
  const std::size_t count = commits.size();  // with the repository's first commit
  ASSERT_GE(count, 4u);
  std::vector<std::string> messages;
  // `git_in` drops the output's last newline: each message ends in one.
  for (const auto& commit : commits) messages.push_back(git_in(root, {"log", "-1", "--format=%B", commit}) + "\n");
  const git_oid tree = id_of(git_in(root, {"rev-parse", "HEAD^{tree}"}));

  // Kept whole, and with a budget the newest commit alone fits (the walk reads it first).
  const std::size_t newest_size = std::stoul(git_in(root, {"cat-file", "-s", commits[0]}));
  CommitTexts all(1 << 20);
  CommitTexts newest(newest_size);
  for (CommitTexts* texts : {&all, &newest}) {
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    auto order = graph_walk_order(opened->get(), nullptr, {id_of(commits[0])}, nullptr, texts);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->size(), count);
    texts->finish();
  }
  EXPECT_EQ(all.size(), count);
  EXPECT_EQ(newest.size(), 1u);
  ASSERT_TRUE(newest.find(id_of(commits[0])));
  EXPECT_EQ(newest.find(id_of(commits[0]))->size(), newest_size);

  for (const auto& commit : commits) {
    ASSERT_TRUE(fs::remove(root / ".git" / "objects" / commit.substr(0, 2) / commit.substr(2))) << commit;
  }
  auto read_all = [&](const CommitTexts* texts) {
    auto opened = open_repository(root);
    EXPECT_TRUE(opened);
    std::vector<std::string> read;
    if (!opened) return read;
    if (texts != nullptr) {
      // Shared without ownership: the texts outlive the repository here.
      EXPECT_TRUE(read_commits_from_texts(opened->get(), KeptCommitTexts(KeptCommitTexts(), texts)));
    }
    for (const auto& hex : commits) {
      const git_oid id = id_of(hex);
      Commit commit;
      const int rc = git_commit_lookup(out(commit), opened->get(), &id);
      read.push_back(rc == 0 ? git_commit_message(commit.get()) : "(not found)");
    }
    Tree root_tree;
    EXPECT_EQ(git_tree_lookup(out(root_tree), opened->get(), &tree), 0);
    return read;
  };
  const std::vector<std::string> gone(count, "(not found)");
  EXPECT_EQ(read_all(nullptr), gone);
  EXPECT_EQ(read_all(&all), messages);
  std::vector<std::string> only_newest = gone;
  only_newest[0] = messages[0];
  EXPECT_EQ(read_all(&newest), only_newest);
}

}  // namespace
}  // namespace tolv::git
