// Blame checked against `git blame --porcelain`.
#include "git/history/blame.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

struct PorcelainLine {
  std::string commit, author, email, content;
  std::int64_t time = 0;
};

// Final line number -> what `git blame --porcelain` says of it.
std::map<std::uint64_t, PorcelainLine> git_blame(const std::filesystem::path& root, const std::string& rev,
                                                  const std::string& path) {
  std::map<std::string, PorcelainLine> commits;
  std::map<std::uint64_t, PorcelainLine> lines;
  std::istringstream in(git_in(root, {"blame", "--porcelain", rev, "--", path}) + "\n");
  std::string line, current;
  std::uint64_t number = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("\t")) {
      PorcelainLine entry = commits[current];
      entry.commit = current;
      entry.content = line.substr(1);
      lines[number] = entry;
    } else if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) {
      std::istringstream header(line);
      std::uint64_t original = 0;
      header >> current >> original >> number;
    } else if (line.starts_with("author ")) {
      commits[current].author = line.substr(7);
    } else if (line.starts_with("author-mail <")) {
      commits[current].email = line.substr(13, line.size() - 14);
    } else if (line.starts_with("author-time ")) {
      commits[current].time = std::stoll(line.substr(12));
    }
  }
  return lines;
}

void expect_matches_git(const std::vector<BlameLine>& ours, const std::map<std::uint64_t, PorcelainLine>& git) {
  ASSERT_EQ(ours.size(), git.size());
  for (const auto& line : ours) {
    const auto& expected = git.at(line.line_number);
    EXPECT_EQ(line.commit_hash, expected.commit) << line.line_number;
    EXPECT_EQ(line.author, expected.author);
    EXPECT_EQ(line.email, expected.email);
    EXPECT_EQ(line.timestamp, expected.time);
    EXPECT_EQ(line.content, expected.content);
  }
}

TEST(BlameFile, MatchesGitBlameAtHeadAndAtAnOlderCommit) {
  TempRepo repo;
  const std::string first = repo.commit_file("src/a.txt", "one\ntwo\nthree\n", "First");
  git_in(repo.root(), {"-c", "user.name=Other", "-c", "user.email=other@example.invalid", "commit", "-q",
                       "--allow-empty", "-m", "Empty"});
  testing::write_file(repo.root() / "src/a.txt", "one\nTWO\nthree\nfour");
  git_in(repo.root(), {"-c", "user.name=Other", "-c", "user.email=other@example.invalid", "commit", "-q", "-am",
                       "Second"});

  auto at_head = blame_file(repo.root(), std::nullopt, "src/a.txt");
  ASSERT_TRUE(at_head) << at_head.error().text();
  ASSERT_EQ(at_head->size(), 4u);
  EXPECT_EQ((*at_head)[3].content, "four");
  EXPECT_EQ((*at_head)[1].author, "Other");
  expect_matches_git(*at_head, git_blame(repo.root(), "HEAD", "src/a.txt"));

  auto at_first = blame_file(repo.root(), first, "src/a.txt");
  ASSERT_TRUE(at_first) << at_first.error().text();
  expect_matches_git(*at_first, git_blame(repo.root(), first, "src/a.txt"));
}

TEST(BlameFile, CrLfInvalidUtf8AndFailures) {
  TempRepo repo;
  const std::string rev = repo.commit_file("w.txt", std::string("x\r\n\xff y\r\n"), "Windows");
  auto lines = blame_file(repo.root(), rev, "w.txt");
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].content, "x");
  EXPECT_EQ((*lines)[1].content, "\xEF\xBF\xBD y");

  EXPECT_FALSE(blame_file(repo.root(), rev, "missing.txt"));
  EXPECT_EQ(blame_file(repo.root(), std::string("zz"), "w.txt").error().text(),
            "unable to parse OID - contains invalid characters; class=Invalid (3)");
  EXPECT_FALSE(blame_file(repo.root(), rev.substr(0, 8), "w.txt"));
  git_in(repo.root(), {"rm", "-q", "w.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "Remove"});
  EXPECT_FALSE(blame_file(repo.root(), std::nullopt, "w.txt"));

  const std::string empty = repo.commit_file("empty.txt", "", "Empty file");
  auto none = blame_file(repo.root(), empty, "empty.txt");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tolv::git
