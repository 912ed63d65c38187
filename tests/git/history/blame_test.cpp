// Suites: BlameFile, BlamePinning, BlamePorcelain
// Blame checked against `git blame --porcelain`.
#include "git/history/blame.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "git/history/blame_porcelain.h"
#include "json/to_json.h"
#include "support/git_fixture.h"
#include "support/libgit2_blame.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

// Used in two roles: as the store of one commit's author fields, with commit and content left
// empty, and as the finished entry for one line of the file.
struct PorcelainLine {
  std::string commit, author, email, content;
  std::int64_t time = 0;
};

// Final line number -> what `git blame --porcelain` says of it.
std::map<std::uint64_t, PorcelainLine> porcelain_blame(const std::filesystem::path& root, const std::string& rev,
                                                  const std::string& path) {
  // Porcelain output prints the author fields once per commit, at its first header. They are kept
  // by hash here so that later lines of the same commit can still be given them.
  std::map<std::string, PorcelainLine> commits;
  std::map<std::uint64_t, PorcelainLine> lines;
  // The added newline does no harm: an empty line at the end matches none of the branches below.
  std::istringstream in(git_in(root, {"blame", "--porcelain", rev, "--", path}) + "\n");
  std::string line, current;
  std::uint64_t number = 0;
  while (std::getline(in, line)) {
    // Must be tested first. File text follows a tab, so a source line that reads like a header or
    // like "author X" is still taken as content.
    if (line.starts_with("\t")) {
      PorcelainLine entry = commits[current];
      entry.commit = current;
      entry.content = line.substr(1);
      lines[number] = entry;
    } else if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) {
      std::istringstream header(line);
      std::uint64_t original = 0;
      // The fields are the hash, the line number in the blamed commit and the line number in the
      // final file. For "<hash> 4 9 2", number becomes 9; the group size 2 is left unread. Both
      // current and number hold until the tab line that follows.
      header >> current >> original >> number;
    } else if (line.starts_with("author ")) {
      commits[current].author = line.substr(7);
    } else if (line.starts_with("author-mail <")) {
      // The prefix has 13 characters and the closing '>' is dropped as well, hence 14.
      // "author-mail <a@b>" has 17 characters, so 3 are kept: "a@b".
      commits[current].email = line.substr(13, line.size() - 14);
    } else if (line.starts_with("author-time ")) {
      commits[current].time = std::stoll(line.substr(12));
    }
  }
  return lines;
}

// Looks each line up by its own number, so a wrong line_number shows up too: at() throws if git
// has no such line. A failed ASSERT here leaves only this helper, and the calling test goes on.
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
  // The last line has no newline, yet it must count as a fourth line with the content "four".
  testing::write_file(repo.root() / "src/a.txt", "one\nTWO\nthree\nfour");
  git_in(repo.root(), {"-c", "user.name=Other", "-c", "user.email=other@example.invalid", "commit", "-q", "-am",
                       "Second"});

  auto at_head = blame_file(repo.root(), std::nullopt, "src/a.txt");
  ASSERT_TRUE(at_head) << at_head.error().text();
  ASSERT_EQ(at_head->size(), 4u);
  EXPECT_EQ((*at_head)[3].content, "four");
  EXPECT_EQ((*at_head)[1].author, "Other");
  expect_matches_git(*at_head, porcelain_blame(repo.root(), "HEAD", "src/a.txt"));

  auto at_first = blame_file(repo.root(), first, "src/a.txt");
  ASSERT_TRUE(at_first) << at_first.error().text();
  expect_matches_git(*at_first, porcelain_blame(repo.root(), first, "src/a.txt"));
}

// A block inserted where git's indent heuristic slides it to another place than plain Myers: the
// lines blamed on the second commit follow "diff.indentHeuristic" as git's blame reads it.
TEST(BlameFile, FollowsTheIndentHeuristicSetting) {
  // One value of the setting, with the first line, counted from 1, that must be blamed on the
  // second commit.
  struct Case {
    std::optional<std::string> setting;  // none: unset, on as in git
    std::uint64_t first_new_line;
  };
  const std::vector<Case> cases{{std::nullopt, 5}, {"true", 5}, {"false", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    // A new repository for each case keeps one case's config from reaching the next.
    TempRepo repo;
    if (c.setting) git_in(repo.root(), {"config", "diff.indentHeuristic", *c.setting});
    repo.commit_file("f.txt", "1\n2\na\n\nb\n3\n4\n", "First");
    const std::string second = repo.commit_file("f.txt", "1\n2\na\n\nb\na\n\nb\n3\n4\n", "Second");
    auto lines = blame_file(repo.root(), std::nullopt, "f.txt");
    ASSERT_TRUE(lines) << lines.error().text();
    expect_matches_git(*lines, porcelain_blame(repo.root(), "HEAD", "f.txt"));
    ASSERT_EQ(lines->size(), 10u);
    // Line numbers start at 1 and indices at 0. For 5, index 4 must be new and index 3, the line
    // before it, must be old, which pins the exact start of the block.
    EXPECT_EQ((*lines)[c.first_new_line - 1].commit_hash, second);
    EXPECT_NE((*lines)[c.first_new_line - 2].commit_hash, second);
  }
}

TEST(BlameFile, CrLfInvalidUtf8AndFailures) {
  TempRepo repo;
  const std::string rev = repo.commit_file("w.txt", std::string("x\r\n\xff y\r\n"), "Windows");
  auto lines = blame_file(repo.root(), rev, "w.txt");
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].content, "x");
  // The byte 0xFF can't occur in UTF-8 and comes back as U+FFFD, written here as its three bytes.
  // The carriage return is gone together with the newline.
  EXPECT_EQ((*lines)[1].content, "\xEF\xBF\xBD y");

  EXPECT_FALSE(blame_file(repo.root(), rev, "missing.txt"));
  EXPECT_EQ(blame_file(repo.root(), std::string("zz"), "w.txt").error().text(),
            "unable to parse OID - contains invalid characters; class=Invalid (3)");
  // An abbreviated hash is refused, although the git command line would resolve it.
  EXPECT_FALSE(blame_file(repo.root(), rev.substr(0, 8), "w.txt"));
  git_in(repo.root(), {"rm", "-q", "w.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "Remove"});
  // Without a revision HEAD is blamed, and HEAD no longer has the file, even though the earlier
  // commit in rev still does.
  EXPECT_FALSE(blame_file(repo.root(), std::nullopt, "w.txt"));

  const std::string empty = repo.commit_file("empty.txt", "", "Empty file");
  // An empty file is a success with no lines, which callers can tell apart from an error.
  auto none = blame_file(repo.root(), empty, "empty.txt");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tolv::git

// ---- Records pinned to libgit2's blame (the previous engine) and to `git blame --porcelain` ----

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Commits everything in the working tree as `author`, dated `when` (author date only).
std::string commit_all_as(const std::filesystem::path& root, const std::string& author, const std::string& when,
                          const std::string& message) {
  // Staging comes first because the commit below takes only what is in the index. -A also picks up
  // new and deleted files.
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "--author=" + author, "--date=" + when, "-m", message});
  return git_in(root, {"rev-parse", "HEAD"});
}

// A history with renames, several authors, line endings and bytes of every kind, and a `.mailmap`
// that git's own blame would apply.
class BlamePinning : public ::testing::Test {
 protected:
  // Runs before each test on a fixture of its own, so a test may commit or delete freely. It makes
  // four commits and then leaves changes in the index and the working tree that differ from HEAD
  // and from each other.
  void SetUp() override {
    const auto& root = repo.root();
    write_file(root / "old/name.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
    write_file(root / "crlf.txt", "one\r\ntwo\r\nthree\r\n");
    // 0xFF and 0xFE are never valid in UTF-8, while 0xC3 opens a two-byte sequence that the space
    // after it breaks off. The second commit adds 0xE2 0x82, a three-byte sequence cut one byte
    // short.
    write_file(root / "bytes.txt", std::string("ok\n\xff\xfe bad\nmid \xc3 cut\n"));
    write_file(root / "one.txt", "only line without newline");
    write_file(root / "empty.txt", "");
    write_file(root / "with space/a file.txt", "spaced\nout\n");
    write_file(root / "-dash.txt", "looks like an option\n");
    write_file(root / "indent.py", "if a:\n    x()\n\nif b:\n    y()\n");
    write_file(root / ".mailmap", "Mapped Name <mapped@example.invalid> <ann@example.invalid>\n");
    // The '@' makes git read the number as seconds since the epoch. The offset after it changes
    // only how the date is shown, not the timestamp blame reports.
    first = commit_all_as(root, "Ann <ann@example.invalid>", "@1600000000 +0200", "First");

    write_file(root / "old/name.txt", "alpha\nBETA\ngamma\ndelta\nepsilon\n");
    write_file(root / "crlf.txt", "one\r\nTWO\r\nthree\r\nfour\r\n");
    write_file(root / "bytes.txt", std::string("ok\n\xff\xfe bad\n\xe2\x82 new\nmid \xc3 cut\n"));
    write_file(root / "indent.py", "if a:\n    x()\n\nif c:\n    z()\n\nif b:\n    y()\n");
    commit_all_as(root, "Bob <bob@example.invalid>", "@1600001000 -0500", "Second");

    // The rename and a one-line addition share a commit. Five of the six lines stay the same, so
    // the files are similar enough to be matched as a rename.
    git_in(root, {"mv", "old/name.txt", "mid.txt"});
    write_file(root / "mid.txt", "alpha\nBETA\ngamma\ndelta\nepsilon\nzeta\n");
    // Neither the name nor the address is valid UTF-8, so author fields need the same care as file
    // content.
    renamed = commit_all_as(root, std::string("Caf\xe9 <\xff@example.invalid>"), "@1600002000 +0000", "Rename");

    // git mv does not create the target directory, so it has to exist first.
    std::filesystem::create_directories(root / "src");
    git_in(root, {"mv", "mid.txt", "src/moved.txt"});
    write_file(root / "src/moved.txt", "alpha\nBETA\nGAMMA\ndelta\nepsilon\nzeta\n");
    write_file(root / "with space/a file.txt", "spaced\nin\n");
    commit_all_as(root, "Dee <dee@example.invalid>", "@1600003000 +0100", "Move again");

    // Uncommitted work, staged and not: blame stays with the commit.
    write_file(root / "src/moved.txt", "alpha\nstaged\nGAMMA\ndelta\nepsilon\nzeta\n");
    git_in(root, {"add", "src/moved.txt"});
    // The working copy has seven lines and HEAD has six, so reading the wrong version would
    // already change the line count.
    write_file(root / "src/moved.txt", "alpha\nstaged\nGAMMA\nworking\nepsilon\nzeta\nmore\n");
    write_file(root / "one.txt", "changed in the working tree\n");
  }

  TempRepo repo;
  std::string first;
  std::string renamed;
};

// What git says of each line: the commit from `git blame --porcelain`, the author as the commit
// stores it (`%an`, not the mailmap's `%aN`).
void expect_agrees_with_git(const std::filesystem::path& root, const std::string& rev, const std::string& path,
                            const std::vector<BlameLine>& ours) {
  const auto git = porcelain_blame(root, rev, path);
  ASSERT_EQ(ours.size(), git.size());
  for (const auto& line : ours) {
    const auto& expected = git.at(line.line_number);
    EXPECT_EQ(line.commit_hash, expected.commit) << path << ":" << line.line_number;
    // Each field gets its own output line because names may contain spaces. %at is the author time
    // in epoch seconds, compared as text below.
    const std::string who = git_in(root, {"show", "-s", "--format=%an%n%ae%n%at", line.commit_hash});
    std::istringstream fields(who);
    std::string name, email, time;
    std::getline(fields, name);
    std::getline(fields, email);
    std::getline(fields, time);
    EXPECT_EQ(line.author, name);
    EXPECT_EQ(line.email, email);
    EXPECT_EQ(std::to_string(line.timestamp), time);
  }
}

// Compares three sources: the JSON of both engines, which covers every field that to_json writes,
// and git's own answers. The fixed line count guards against both engines being wrong in the same
// way.
TEST_F(BlamePinning, RecordsEqualLibgit2BlameAndGit) {
  struct Case {
    std::string path;
    std::optional<std::string> rev;  // none: HEAD
    std::size_t lines;
  };
  // The counts are those of the committed file. For example, indent.py has five lines in the first
  // commit and gains three in the second, giving 8.
  const std::vector<Case> cases{
      {"src/moved.txt", std::nullopt, 6},  // renamed twice, history followed; uncommitted lines ignored
      {"mid.txt", renamed, 6},             // at an older commit, before the second rename
      {"old/name.txt", first, 5},
      {"crlf.txt", std::nullopt, 4},
      {"bytes.txt", std::nullopt, 4},
      {"one.txt", std::nullopt, 1},
      {"empty.txt", std::nullopt, 0},
      {"with space/a file.txt", std::nullopt, 2},
      {"-dash.txt", std::nullopt, 1},
      {"indent.py", std::nullopt, 8},
      {".mailmap", first, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto ours = blame_file(repo.root(), c.rev, c.path);
    auto before = testing::libgit2_blame_file(repo.root(), c.rev, c.path);
    ASSERT_TRUE(ours) << ours.error().text();
    ASSERT_TRUE(before) << before.error().text();
    EXPECT_EQ(ours->size(), c.lines);
    EXPECT_EQ(to_json(*ours).dump(), to_json(*before).dump());
    expect_agrees_with_git(repo.root(), c.rev.value_or("HEAD"), c.path, *ours);
  }
}

TEST_F(BlamePinning, RefusalsKeepLibgit2Messages) {
  // Mode 160000 writes a submodule entry straight into the index, so no repository is needed at
  // vendor/sub. The id of the first commit serves as its target.
  git_in(repo.root(), {"update-index", "--add", "--cacheinfo", "160000," + first + ",vendor/sub"});
  // This commit also takes in the src/moved.txt change that SetUp staged. The cases below don't
  // depend on it, as they read that path only at the first commit.
  git_in(repo.root(), {"commit", "-q", "-m", "Submodule"});
  git_in(repo.root(), {"rm", "-q", "crlf.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "Remove"});
  // A full id of an existing object, so it passes parsing and lookup and can be refused only for
  // its kind.
  const std::string tree = git_in(repo.root(), {"rev-parse", "HEAD^{tree}"});

  struct Case {
    std::string path;
    std::optional<std::string> rev;
  };
  const std::vector<Case> cases{
      {"missing.txt", std::nullopt},
      {"src", std::nullopt},
      {"vendor/sub", std::nullopt},
      {"crlf.txt", std::nullopt},            // deleted at HEAD
      {"src/moved.txt", first},             // not yet there
      {"one.txt", std::string("zz")},        // not hexadecimal
      {"one.txt", std::string("")},          // empty
      {"one.txt", std::string(41, 'a')},     // too long
      {"one.txt", first.substr(0, 8)},       // abbreviated: completed with zeros
      {"one.txt", std::string(40, '1')},     // names nothing
      {"one.txt", tree},                     // a tree, not a commit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " at " + c.rev.value_or("HEAD"));
    auto ours = blame_file(repo.root(), c.rev, c.path);
    auto before = testing::libgit2_blame_file(repo.root(), c.rev, c.path);
    // Both must have failed before error() is read below, since it is meaningful only on a failed
    // result.
    ASSERT_FALSE(ours);
    ASSERT_FALSE(before);
    EXPECT_EQ(ours.error().text(), before.error().text());
  }

  // A separate repository checks the refusal when HEAD itself can't supply a commit, so no
  // revision is passed.
  TempRepo unborn(true);
  auto ours = blame_file(unborn.root(), std::nullopt, "a.txt");
  auto before = testing::libgit2_blame_file(unborn.root(), std::nullopt, "a.txt");
  ASSERT_FALSE(ours);
  ASSERT_FALSE(before);
  EXPECT_EQ(ours.error().text(), before.error().text());
}

// Feeds hand-written output to the parser, including shapes that a real run on a four-line file
// would not give.
TEST(BlamePorcelain, LinesOutsideTheFileAndOddHeadersAreIgnored) {
  const std::string a(40, 'a'), b(40, 'b');
  const std::string output = a + " 1 1 2\nauthor X\nfilename f\n\tone\n" + a + " 2 2\n\ttwo\n" + b +
                             " 1 9 1\nfilename f\n\tbeyond the end\nnot a header\n" + b + " 1 3\n\t" + a +
                             " 4 4 1\n";
  const auto commits = blamed_commits(output, 4);
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[0], a);
  EXPECT_EQ(commits[1], a);
  EXPECT_EQ(commits[2], b);
  EXPECT_TRUE(commits[3].empty());  // the tab line's text is the line, never a header
}

}  // namespace
}  // namespace tolv::git
