// Suites: ReadHeadReflog
// The HEAD reflog, checked against `git reflog`.
#include "git/history/reflog.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// A newline at the end adds no empty last line, so the number of lines can be compared with the
// number of entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ReadHeadReflog, MatchesGitReflog) {
  TempRepo repo;
  const std::string first = repo.head();
  repo.commit_file("a.txt", "a\n", "Second");
  // Creating the branch moves no commit but still writes an entry to the HEAD reflog, so entries
  // and commits do not match one to one.
  git_in(repo.root(), {"checkout", "-q", "-b", "topic"});
  const std::string third = repo.commit_file("b.txt", "b\n", "Third");
  git_in(repo.root(), {"reset", "-q", "--hard", first});

  auto entries = read_head_reflog(repo.root(), kDefaultReflogLimit);
  ASSERT_TRUE(entries) << entries.error().text();
  // %H is the id HEAD moved to and %gs the entry's message. Both lists run from the newest entry
  // to the oldest, so they are compared by position.
  const auto expected = lines_of(git_in(repo.root(), {"reflog", "--format=%H %gs"}));
  ASSERT_EQ(entries->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*entries)[i].index, i);
    EXPECT_EQ((*entries)[i].new_oid + " " + (*entries)[i].message, expected[i]);
    EXPECT_EQ((*entries)[i].committer, "Tolv Test");
    EXPECT_EQ((*entries)[i].email, "test@example.invalid");
  }
  // The oldest entry has nothing before it, which git writes as forty zeros. The newest is the
  // reset, which left the third commit.
  EXPECT_EQ(entries->back().old_oid, std::string(40, '0'));
  EXPECT_EQ(entries->front().old_oid, third);
  // With --date=unix git names the entry by its time in seconds, which gives the timestamp
  // something to be checked against.
  EXPECT_EQ("HEAD@{" + std::to_string(entries->front().timestamp) + "}",
            git_in(repo.root(), {"log", "-g", "-1", "--date=unix", "--format=%gd"}));

  auto limited = read_head_reflog(repo.root(), 2);
  EXPECT_EQ(limited->size(), 2u);
  // A limit of zero means no entries, not "no limit".
  EXPECT_TRUE(read_head_reflog(repo.root(), 0)->empty());
}

TEST(ReadHeadReflog, EmptyWithoutHistoryAndGapsForZeroIds) {
  TempRepo bare(true);
  auto none = read_head_reflog(bare.root(), kDefaultReflogLimit);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  TempRepo repo;
  const std::string head = repo.head();
  const std::string zeros(40, '0');
  // Entries of the reflog file are oldest first: a zero new id in the middle, one without a message.
  write_file(repo.root() / ".git/logs/HEAD", zeros + " " + head + " A <a@x> 1700000000 +0000\tfirst\n" + head +
                                                 " " + zeros + " B <b@x> 1700000001 +0000\tgone\n" + zeros + " " +
                                                 head + " " + std::string("\xff") + " <c@x> 1700000002 +0100\n");
  auto entries = read_head_reflog(repo.root(), kDefaultReflogLimit);
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].index, 0u);
  EXPECT_EQ((*entries)[0].message, "");
  EXPECT_EQ((*entries)[0].committer, "\xEF\xBF\xBD");
  EXPECT_EQ((*entries)[0].timestamp, 1700000002);
  // Three lines are in the file, and counted from the newest they are 0, 1 and 2. The middle one
  // is left out for its zero new id, but the oldest keeps index 2, so an index still matches git's
  // HEAD@{2}.
  EXPECT_EQ((*entries)[1].index, 2u);
  EXPECT_EQ((*entries)[1].message, "first");
}

}  // namespace
}  // namespace tolv::git
