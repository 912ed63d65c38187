// The diff, hunk and line commands end to end through the command host, on real repositories.
#include <gtest/gtest.h>

#include "support/repo_host.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::RepoHost;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Runs the diff, staging and discard commands through a RepoHost against temporary repositories
// and checks the answers against exact JSON or what git itself then reports. A test prepares
// commits and files, opens the root, then passes that same root with the calls it makes. The
// staging tests feed a hunk from a get_working_diff answer back as an argument, so a hunk
// describes the file and index as they were when it was fetched. show_index reads the staged text
// through git, and its expected values end without the final newline.
std::string show_index(const fs::path& root, const std::string& path) { return git_in(root, {"show", ":" + path}); }

TEST(GitDiffCommands, WorkingDiffAsThePageReceivesIt) {
  TempRepo repo;
  const auto& root = repo.root();
  // The new text has no newline at its end, which is what makes has_no_newline_marker true below.
  // The committed "hello\n" stays as a context line, so the hunk goes from 1 line to 2.
  write_file(root / "README.md", "hello\nworld");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  auto answer = host.call("get_working_diff", {{"staged", false}, {"path", "README.md"}}, root);
  EXPECT_EQ(answer["ok"].dump(),
            R"([{"path":"README.md","old_path":null,"status":"modified","hunks":[{"old_start":1,"old_lines":1,)"
            R"("new_start":1,"new_lines":2,"is_new_file":false,"is_deleted_file":false,"has_no_newline_marker":true,)"
            R"("header":"@@ -1,1 +1,2 @@","lines":[{"line_type":"context","content":"hello\n","old_line_number":1,)"
            R"("new_line_number":1,"staged":false},{"line_type":"add","content":"world","old_line_number":null,)"
            R"("new_line_number":2,"staged":false}]}],"is_binary":false,"additions":1,"deletions":0,)"
            R"("preview_truncated":false}])");
  // Nothing has been staged, so the staged side answers with an empty array and not an error.
  EXPECT_EQ(host.call("get_working_diff", {{"staged", true}}, root)["ok"], Json::array());
  EXPECT_EQ(host.call("get_working_diff", {{"staged", false}, {"path", ".git/config"}}, root)["error"],
            "Git metadata paths cannot be changed through file operations");
  EXPECT_EQ(host.call("get_working_diff", {{"staged", false}, {"path", ""}}, root)["error"],
            "Repository path must not be empty");
  EXPECT_EQ(host.call("get_working_diff", {{"path", "README.md"}}, root)["error"],
            "invalid args `staged` for command `get_working_diff`: command get_working_diff missing required key "
            "staged");
  // The host still has the first repository open. Passing another root must cancel the call, so
  // that a late request from a page cannot act on the wrong repository.
  TempRepo other;
  EXPECT_EQ(host.call("get_working_diff", {{"staged", false}}, other.root())["error"],
            "Operation cancelled because the active repository changed");
}

TEST(GitDiffCommands, CommitAndRefDiffs) {
  TempRepo repo;
  const auto& root = repo.root();
  const std::string first = repo.head();
  const std::string second = repo.commit_file("b.txt", "b\n", "add b");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  auto diff = host.call("get_diff", {{"from", first}, {"to", second}}, root)["ok"];
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_EQ(diff[0]["path"], "b.txt");
  EXPECT_EQ(diff[0]["status"], "added");
  EXPECT_EQ(diff[0]["hunks"][0]["is_new_file"], true);
  // An empty `from` is accepted and lists what the first commit holds. An empty `to` has no such
  // meaning and fails as a commit id that is too short.
  EXPECT_EQ(host.call("get_diff", {{"from", ""}, {"to", first}}, root)["ok"][0]["path"], "README.md");
  EXPECT_EQ(host.call("get_diff", {{"from", ""}, {"to", ""}}, root)["error"],
            "unable to parse OID - too short; class=Invalid (3)");

  // The branch gives the first commit a name while HEAD is still at the second, so the ref diff
  // covers the same pair as get_diff and must give an identical answer.
  git_in(root, {"branch", "old", first});
  auto refs = host.call("get_ref_diff", {{"fromRef", "refs/heads/old"}, {"toRef", "HEAD"}}, root)["ok"];
  EXPECT_EQ(refs, diff);
  // With HEAD detached at the first commit, both refs resolve to one commit and the diff is empty.
  git_in(root, {"checkout", "-q", "--detach", first});
  EXPECT_EQ(host.call("get_ref_diff", {{"fromRef", "HEAD"}, {"toRef", "refs/heads/old"}}, root)["ok"], Json::array());
}

// A diff answer of megabytes goes out in parts written over threads: the line is the whole
// answer, every file in order with every line.
TEST(GitDiffCommands, LongRefDiffAnswerIsWhole) {
  TempRepo repo;
  const auto& root = repo.root();
  constexpr int kFiles = 300;
  constexpr int kLines = 400;
  for (int file = 0; file < kFiles; ++file) {
    std::string text;
    for (int line = 0; line < kLines; ++line) {
      // The quotes and the newline must be escaped in the JSON, so a part boundary that damaged an
      // escape would show up in the parsed text.
      text += "file " + std::to_string(file) + " line " + std::to_string(line) + " \"quoted\" text to fill it\n";
    }
    // Adding 1000 keeps each name at four digits, f1000 to f1299, so path order equals number
    // order. Bare numbers would put f10 before f2 and break the index lookup below.
    write_file(root / "files" / ("f" + std::to_string(1000 + file) + ".txt"), text);
  }
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "many files"});
  git_in(root, {"tag", "many"});
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  auto diff = host.call("get_ref_diff", {{"fromRef", "many~1"}, {"toRef", "many"}}, root)["ok"];
  ASSERT_EQ(diff.size(), static_cast<std::size_t>(kFiles));
  // 300 files of 400 lines give 120000 line records, so about 70 bytes for each is enough to pass
  // 8 MiB.
  EXPECT_GT(diff.dump().size(), 8u << 20);  // several parts
  for (int file = 0; file < kFiles; ++file) {
    const Json& record = diff[static_cast<std::size_t>(file)];
    ASSERT_EQ(record["path"], "files/f" + std::to_string(1000 + file) + ".txt");
    ASSERT_EQ(record["additions"], kLines);
    // Each file is new, so its 400 added lines form one hunk. Checking the count and the last line
    // shows that the tail was not cut.
    const Json& lines = record["hunks"][0]["lines"];
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    ASSERT_EQ(lines[kLines - 1]["content"],
              "file " + std::to_string(file) + " line " + std::to_string(kLines - 1) + " \"quoted\" text to fill it\n");
  }
}

TEST(GitDiffCommands, StageUnstageAndDiscardLines) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("f.txt", "a\nb\nc\ne\nf\n", "five");
  // Against the commit, c is replaced by C and D. The hunk therefore reads a, b, -c, +C, +D, e, f,
  // with the changed lines at indices 2, 3 and 4.
  write_file(root / "f.txt", "a\nb\nC\nD\ne\nf\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  auto hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f.txt"}}, root)["ok"][0]["hunks"][0];
  // Finds the first line with this content, whatever its type. The fallback 999 lies outside these
  // small hunks, so a line that is not found makes the command refuse the index.
  auto position = [&](const Json& h, const std::string& content) {
    for (std::size_t i = 0; i < h["lines"].size(); ++i) {
      if (h["lines"][i]["content"] == content) return i;
    }
    return std::size_t{999};
  };
  EXPECT_EQ(host.call("stage_lines",
                      {{"path", "f.txt"}, {"hunk", hunk}, {"lineIndices", {position(hunk, "C\n")}}, {"isStaged", false}},
                      root)["ok"],
            nullptr);
  // Only the addition of C was chosen. The removal of c was not, so c stays in the index in front
  // of C, and D is still missing.
  EXPECT_EQ(show_index(root, "f.txt"), "a\nb\nc\nC\ne\nf");

  // The index changed, so the hunk has to be fetched again. It now removes c, keeps C as context
  // and adds D, and staging all of it makes the index equal to the file.
  hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f.txt"}}, root)["ok"][0]["hunks"][0];
  EXPECT_EQ(host.call("stage_hunk", {{"path", "f.txt"}, {"hunk", hunk}, {"isStaged", false}}, root)["ok"], nullptr);
  EXPECT_EQ(show_index(root, "f.txt"), "a\nb\nC\nD\ne\nf");

  auto staged = host.call("get_working_diff", {{"staged", true}}, root)["ok"][0]["hunks"][0];
  EXPECT_EQ(staged["lines"][position(staged, "D\n")]["staged"], true);
  // With isStaged true the same command takes the hunk back out of the index, which returns to the
  // committed text while the file on disk keeps C and D.
  EXPECT_EQ(host.call("stage_hunk", {{"path", "f.txt"}, {"hunk", staged}, {"isStaged", true}}, root)["ok"], nullptr);
  EXPECT_EQ(show_index(root, "f.txt"), "a\nb\nc\ne\nf");

  // This hunk was fetched before the unstaging, but a discard edits the file on disk, which has
  // not changed since, so it still fits. Only D is removed.
  EXPECT_EQ(host.call("discard_lines", {{"path", "f.txt"}, {"hunk", hunk}, {"lineIndices", {position(hunk, "D\n")}}},
                      root)["ok"],
            nullptr);
  // The file now holds C where the index holds c: one line added, one deleted.
  EXPECT_EQ(testing::git_in(root, {"diff", "--numstat"}), "1\t1\tf.txt");
  hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f.txt"}}, root)["ok"][0]["hunks"][0];
  EXPECT_EQ(host.call("discard_hunk", {{"path", "f.txt"}, {"hunk", hunk}}, root)["ok"], nullptr);
  EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "");

  // A stale hunk is refused and changes nothing.
  EXPECT_EQ(host.call("discard_hunk", {{"path", "f.txt"}, {"hunk", hunk}}, root)["error"],
            "Content mismatch at line 3 while removing hunk. Expected 'C\n', found 'c'.");
}

TEST(GitDiffCommands, LineIndicesOutsideTheHunkAreRefused) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("f.txt", "a\nb\nc\n", "three");
  write_file(root / "f.txt", "a\nB\nc\n");
  git_in(root, {"add", "f.txt"});
  // Three different versions now exist: b and c in HEAD, B and c in the index, B and C on disk.
  // This gives both a staged and an unstaged hunk, each of 4 lines.
  write_file(root / "f.txt", "a\nB\nC\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json unstaged = host.call("get_working_diff", {{"staged", false}, {"path", "f.txt"}}, root)["ok"][0]["hunks"][0];
  const Json staged = host.call("get_working_diff", {{"staged", true}, {"path", "f.txt"}}, root)["ok"][0]["hunks"][0];
  const std::size_t count = unstaged["lines"].size();
  // Equal sizes let one refusal text serve both hunks. With 4 lines the valid indices are 0 to 3,
  // so index 4 is the first one refused.
  ASSERT_EQ(staged["lines"].size(), count);
  const std::string refusal = "Line index " + std::to_string(count) + " is outside the hunk of " +
                              std::to_string(count) + " lines; refresh the diff and retry";

  struct Case {
    const char* command;
    Json args;
  };
  const Json past_end = Json::array({count});
  // Index 0 is valid, but the list must be refused as a whole and not applied up to the bad entry.
  const Json one_inside = Json::array({0, count});
  const std::vector<Case> cases = {
      {"stage_lines", {{"path", "f.txt"}, {"hunk", unstaged}, {"lineIndices", past_end}, {"isStaged", false}}},
      {"stage_lines", {{"path", "f.txt"}, {"hunk", unstaged}, {"lineIndices", one_inside}, {"isStaged", false}}},
      {"stage_lines", {{"path", "f.txt"}, {"hunk", staged}, {"lineIndices", past_end}, {"isStaged", true}}},
      {"discard_lines", {{"path", "f.txt"}, {"hunk", unstaged}, {"lineIndices", past_end}}},
      {"discard_lines", {{"path", "f.txt"}, {"hunk", unstaged}, {"lineIndices", one_inside}}},
  };
  // The diff against HEAD covers the files on disk and the cached diff covers the index, so
  // together they reveal a partial write to either.
  const std::string before = git_in(root, {"diff", "HEAD"}) + git_in(root, {"diff", "--cached"});
  for (const auto& c : cases) {
    // If a call wrongly succeeds, value() yields an empty string, so the comparison fails with the
    // command and its arguments printed.
    EXPECT_EQ(host.call(c.command, c.args, root).value("error", ""), refusal) << c.command << " " << c.args.dump();
    EXPECT_EQ(git_in(root, {"diff", "HEAD"}) + git_in(root, {"diff", "--cached"}), before) << c.command;
  }
  // An index inside the hunk still works.
  EXPECT_EQ(host.call("discard_lines", {{"path", "f.txt"}, {"hunk", unstaged}, {"lineIndices", Json::array({0})}},
                      root)["ok"],
            nullptr);
}

TEST(GitDiffCommands, HunkArgumentIsReadStrictly) {
  TempRepo repo;
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  Json hunk = {{"old_start", 1}, {"old_lines", 1}, {"new_start", 1}, {"new_lines", 1},
               {"header", "@@ -1,1 +1,1 @@"}, {"lines", Json::array()}};
  // Returns the whole answer, so the cases can read either "ok" or "error" from it.
  auto refusal = [&](const Json& value) {
    return host.call("discard_hunk", {{"path", "README.md"}, {"hunk", value}}, repo.root());
  };
  // Without is_new_file and the other flags it is read, and with no changed line nothing happens.
  EXPECT_EQ(refusal(hunk)["ok"], nullptr);
  // Each case changes its own copy of the valid hunk, so the error can only come from that one
  // change.
  Json no_header = hunk;
  no_header.erase("header");
  EXPECT_EQ(refusal(no_header)["error"], "invalid args `hunk` for command `discard_hunk`: missing field `header`");
  Json negative = hunk;
  negative["old_start"] = -1;
  EXPECT_EQ(refusal(negative)["error"],
            "invalid args `hunk` for command `discard_hunk`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(refusal(Json::array({1, 2, 3}))["error"],
            "invalid args `hunk` for command `discard_hunk`: invalid length 3, expected struct DiffHunk with 9 "
            "elements");
  // A hunk may also come as an array, read by position: four start and count numbers, three flags,
  // header, lines. A line is likewise type, content, old number, new number, staged. The single
  // context line leaves nothing to discard.
  Json as_array = Json::array({1, 1, 1, 1, false, false, false, "@@ -1,1 +1,1 @@",
                               Json::array({Json::array({"context", "hello\n", 1, 1, false})})});
  EXPECT_EQ(refusal(as_array)["ok"], nullptr);
  Json bad_line = hunk;
  bad_line["lines"] = Json::array({Json{{"content", "x"}}});
  EXPECT_EQ(refusal(bad_line)["error"],
            "invalid args `hunk` for command `discard_hunk`: missing field `line_type`");
}

}  // namespace
}  // namespace tolv
