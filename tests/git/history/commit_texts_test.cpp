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

// A page reads, in one pass, the texts of its commits that the walk did not keep: each exactly as
// git stores it, none the kept texts hold, nothing for an id that is missing or names no commit,
// and no more than the budget lets in.
TEST(CommitTexts, APageReadsTheTextsOfTheCommitsTheWalkDidNotKeep) {
  TempRepo repo;
  for (int i = 0; i < 3; ++i) repo.commit_file("f" + std::to_string(i) + ".txt", std::to_string(i), "commit " + std::to_string(i));
  git_in(repo.root(), {"repack", "-a", "-d", "-q"});
  const fs::path root = repo.root();
  const std::vector<std::string> commits{git_in(root, {"rev-parse", "HEAD"}), git_in(root, {"rev-parse", "HEAD~1"}),
                                         git_in(root, {"rev-parse", "HEAD~2"})};
  // The text git stores, and its size (`git_in` drops the output's last newline).
  auto stored = [&](const std::string& commit) { return git_in(root, {"cat-file", "commit", commit}); };
  auto stored_size = [&](const std::string& commit) { return std::stoul(git_in(root, {"cat-file", "-s", commit})); };
  auto without_last_newline = [](std::string_view text) {
    return std::string(text.ends_with('\n') ? text.substr(0, text.size() - 1) : text);
  };
  const std::vector<git_oid> ids{id_of(commits[0]), id_of(git_in(root, {"rev-parse", "HEAD^{tree}"})),
                                 id_of(commits[1]), id_of(hex_id('7')), id_of(commits[2])};
  CommitTexts kept(1 << 20);
  ASSERT_TRUE(kept.add(id_of(commits[1]), "kept text"));
  kept.finish();
  auto opened = open_repository(root);
  ASSERT_TRUE(opened);

  struct Case {
    const char* name;
    const CommitTexts* kept;
    std::size_t budget;
    std::vector<int> read;  // indexes into `commits`
  };
  const std::size_t first_size = stored_size(commits[0]);
  const std::vector<Case> cases{{"none kept", nullptr, 1 << 20, {0, 1, 2}},
                                {"one kept", &kept, 1 << 20, {0, 2}},
                                {"budget for the first", nullptr, first_size, {0}},
                                {"no budget", nullptr, 0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeptCommitTexts read = read_missing_commit_texts(opened->get(), ids, c.kept, c.budget);
    if (c.read.empty()) {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), c.read.size());
    for (int at : c.read) {
      const auto text = read->find(id_of(commits[at]));
      ASSERT_TRUE(text) << commits[at];
      EXPECT_EQ(text->size(), stored_size(commits[at]));
      EXPECT_EQ(without_last_newline(*text), stored(commits[at]));
    }
  }
  // Everything kept: nothing to read.
  EXPECT_FALSE(read_missing_commit_texts(opened->get(), std::span<const git_oid>(ids.data() + 2, 1), &kept, 1 << 20));
}

}  // namespace
}  // namespace tolv::git
