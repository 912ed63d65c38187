// Names holding "\" or ":" are ordinary Linux file names: every path-taking command acts on
// exactly the file it names (never on "a/b" for "a\b"), checked with `git status` itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "git/core/git_command.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// Runs the host's path commands in repositories where a name with a backslash sits beside its
// look-alike with a slash. A table of NameCase rows drives the main test: each row prepares a
// fresh repository with plain git, sends its request through one shared host, then compares `git
// status` and runs its own check. The look-alike is the witness, since a command that turned "\"
// into "/" would change the wrong status line. The second test takes a submodule through add,
// update and remove, then creates a worktree, all at backslash paths.
const std::string kBackslash = "a\\b";
const std::string kColon = "C:notes";

// `git status --porcelain -uall`, unquoted (git quotes names holding "\"), one entry a line.
std::string status_of(const fs::path& root) {
  // With -z git ends each entry with a NUL and quotes nothing; without it the name a\b would come
  // out as "a\\b" in quotes.
  auto output = git::git_command(root, {"status", "--porcelain=v1", "-uall", "-z"});
  EXPECT_TRUE(output && output->success());
  // EXPECT_TRUE does not stop the test, so a command that failed to run must not be dereferenced
  // here.
  std::string text = output ? output->out : "";
  // The last entry ends with a NUL too, which is why every expected status ends with a newline.
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

// Committed "a/b", "a\b" and "C:notes", each edited in the working tree.
void edit_tracked(TempRepo& repo) {
  const fs::path& root = repo.root();
  write_file(root / "a/b", "slash\n");
  // On Linux "\" does not separate path components, so this is one file in the root, while "a/b"
  // is a file in the folder "a".
  write_file(root / kBackslash, "backslash\n");
  write_file(root / kColon, "colon\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "names"});
  write_file(root / "a/b", "slash\nedit\n");
  write_file(root / kBackslash, "backslash\nedit\n");
  write_file(root / kColon, "colon\nedit\n");
}

// The same three names, untracked.
void add_untracked(TempRepo& repo) {
  write_file(repo.root() / "a/b", "slash\n");
  write_file(repo.root() / kBackslash, "backslash\n");
  write_file(repo.root() / kColon, "colon\n");
}

// Main and "feature" both add "a/b" and "a\b" with different contents.
void conflict_both(TempRepo& repo) {
  const fs::path& root = repo.root();
  git_in(root, {"checkout", "-q", "-b", "feature"});
  write_file(root / "a/b", "feature slash\n");
  write_file(root / kBackslash, "feature backslash\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "feature"});
  // "-" is the branch checked out before, so the helper does not depend on its name.
  git_in(root, {"checkout", "-q", "-"});
  write_file(root / "a/b", "main slash\n");
  write_file(root / kBackslash, "main backslash\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "main"});
  // The common ancestor has neither file, so git cannot merge the two additions. The merge has to
  // fail and leave both paths as "AA" in the status.
  EXPECT_FALSE(testing::git_try(root, {"merge", "feature"}));
}

// One request of the page, on a fresh repository; `expected_status` is what `git status` says after.
struct NameCase {
  const char* name;
  // Runs before the host opens the repository, so `request` always meets the finished state.
  std::function<void(TempRepo&)> prepare;
  std::function<Json(RepoHost&, const fs::path&)> request;
  std::string expected_status;
  // Rows without a check of their own get this no-op; calling an empty std::function would throw.
  std::function<void(const fs::path&, const Json&)> check = [](const fs::path&, const Json&) {};
};

// The first unstaged hunk of `path`; an empty object (and a failure) when there is none.
Json working_hunk(RepoHost& host, const fs::path& root, const std::string& path) {
  const Json answer = host.call("get_working_diff", {{"staged", false}, {"path", path}}, root);
  if (!answer.contains("ok") || answer["ok"].empty()) {
    ADD_FAILURE() << path << ": " << answer.dump();
    // The row goes on with a hunk that has no lines, for which all_lines gives an empty array.
    return Json::object();
  }
  return answer["ok"][0]["hunks"][0];
}

Json all_lines(const Json& hunk) {
  Json indices = Json::array();
  // Context lines are counted as well: "colon\n" edited to "colon\nedit\n" has one context and one
  // added line, giving [0, 1].
  for (std::size_t i = 0; i < hunk.value("lines", Json::array()).size(); ++i) indices.push_back(i);
  return indices;
}

TEST(LiteralPathNames, EveryPathCommandActsOnTheNamedFile) {
  // The first column is the index, the second the working tree, so " M" is an edit not yet staged
  // and "M " a staged one. Entries are in byte order: "C" before "a", and "/" before "\".
  const std::string edited = " M C:notes\n M a/b\n M a\\b\n";
  const NameCase cases[] = {
      {"stage_files", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("stage_files", {{"paths", {kBackslash}}}, r); },
       " M C:notes\n M a/b\nM  a\\b\n"},
      {"stage_files with a colon", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("stage_files", {{"paths", {kColon}}}, r); },
       "M  C:notes\n M a/b\n M a\\b\n"},
      {"stage_files untracked", add_untracked,
       [](RepoHost& h, const fs::path& r) { return h.call("stage_files", {{"paths", {kBackslash}}}, r); },
       "A  a\\b\n?? C:notes\n?? a/b\n"},
      {"unstage_files",
       [](TempRepo& repo) {
         edit_tracked(repo);
         // Everything is staged first, so "a/b" staying at "M " shows that only the two named
         // files were unstaged.
         git_in(repo.root(), {"add", "-A"});
       },
       [](RepoHost& h, const fs::path& r) { return h.call("unstage_files", {{"paths", {kBackslash, kColon}}}, r); },
       " M C:notes\nM  a/b\n M a\\b\n"},
      {"discard_changes", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("discard_changes", {{"paths", {kBackslash}}}, r); },
       " M C:notes\n M a/b\n",
       [](const fs::path& root, const Json&) {
         EXPECT_EQ(read_text(root / "a/b"), "slash\nedit\n");
         EXPECT_EQ(read_text(root / kBackslash), "backslash\n");
       }},
      {"discard_changes with a colon", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("discard_changes", {{"paths", {kColon}}}, r); },
       " M a/b\n M a\\b\n"},
      {"discard_changes untracked", add_untracked,
       [](RepoHost& h, const fs::path& r) { return h.call("discard_changes", {{"paths", {kBackslash, kColon}}}, r); },
       "?? a/b\n",
       [](const fs::path& root, const Json&) { EXPECT_EQ(read_text(root / "a/b"), "slash\n"); }},
      {"ignore_untracked_path", add_untracked,
       [](RepoHost& h, const fs::path& r) {
         // In an ignore pattern a backslash escapes the character after it, so a\b written as it
         // stands would match "ab" and the file would still be listed.
         return h.call("ignore_untracked_path", {{"path", kBackslash}, {"isDirectory", false}}, r);
       },
       "?? .gitignore\n?? C:notes\n?? a/b\n"},
      {"ignore_untracked_path with a colon", add_untracked,
       [](RepoHost& h, const fs::path& r) {
         return h.call("ignore_untracked_path", {{"path", kColon}, {"isDirectory", false}}, r);
       },
       "?? .gitignore\n?? a/b\n?? a\\b\n"},
      {"get_untracked_files",
       [](TempRepo& repo) {
         write_file(repo.root() / "d/e/x", "x\n");
         // "d\e" is a single folder in the root, next to the nested "d/e"; only its own file may
         // be in the answer.
         write_file(repo.root() / "d\\e/y", "y\n");
       },
       [](RepoHost& h, const fs::path& r) { return h.call("get_untracked_files", {{"directory", "d\\e"}}, r); },
       "?? d/e/x\n?? d\\e/y\n",
       [](const fs::path&, const Json& answer) {
         // In the raw string "\\" is JSON's escape for one backslash, so the expected path is
         // d\e/y.
         EXPECT_EQ(answer["ok"]["entries"], Json::parse(R"([["d\\e/y","untracked","file"]])"));
       }},
      {"get_working_diff", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         return h.call("get_working_diff", {{"staged", false}, {"path", kBackslash}}, r);
       },
       edited,
       [](const fs::path&, const Json& answer) {
         // ASSERT_EQ returns from this lambda only, but that is enough to keep the lines below
         // from indexing an empty answer.
         ASSERT_EQ(answer["ok"].size(), 1u) << answer.dump();
         EXPECT_EQ(answer["ok"][0]["path"], kBackslash);
         // The first line is unchanged context, which tells the two files apart: the one from
         // "a/b" would read "slash".
         EXPECT_EQ(answer["ok"][0]["hunks"][0]["lines"][0]["content"], "backslash\n");
       }},
      {"stage_hunk", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         return h.call("stage_hunk", {{"path", kBackslash}, {"hunk", working_hunk(h, r, kBackslash)}, {"isStaged", false}},
                       r);
       },
       " M C:notes\n M a/b\nM  a\\b\n"},
      {"stage_lines", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         // The hunk is fetched once, so the indices sent belong to the very lines sent with them.
         const Json hunk = working_hunk(h, r, kColon);
         return h.call("stage_lines",
                       {{"path", kColon}, {"hunk", hunk}, {"lineIndices", all_lines(hunk)}, {"isStaged", false}}, r);
       },
       "M  C:notes\n M a/b\n M a\\b\n"},
      {"discard_hunk", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         return h.call("discard_hunk", {{"path", kBackslash}, {"hunk", working_hunk(h, r, kBackslash)}}, r);
       },
       " M C:notes\n M a/b\n"},
      {"discard_hunk of a deleted file",
       [](TempRepo& repo) {
         edit_tracked(repo);
         // The deletion takes the unstaged edit with it. Discarding the hunk has to create the
         // file again with the committed text, not the edited one.
         fs::remove(repo.root() / kBackslash);
       },
       [](RepoHost& h, const fs::path& r) {
         return h.call("discard_hunk", {{"path", kBackslash}, {"hunk", working_hunk(h, r, kBackslash)}}, r);
       },
       " M C:notes\n M a/b\n",
       [](const fs::path& root, const Json&) { EXPECT_EQ(read_text(root / kBackslash), "backslash\n"); }},
      {"discard_lines", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         const Json hunk = working_hunk(h, r, kBackslash);
         return h.call("discard_lines", {{"path", kBackslash}, {"hunk", hunk}, {"lineIndices", all_lines(hunk)}}, r);
       },
       " M C:notes\n M a/b\n"},
      {"get_blame", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("get_blame", {{"path", kBackslash}}, r); },
       edited,
       [](const fs::path&, const Json& answer) { EXPECT_EQ(answer["ok"][0]["content"], "backslash"); }},
      {"read_file_at_commit", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         // The commit holds the text without the edit, whereas read_file below returns the working
         // copy with it.
         return h.call("read_file_at_commit", {{"path", kColon}, {"commitHash", git_in(r, {"rev-parse", "HEAD"})}}, r);
       },
       edited, [](const fs::path&, const Json& answer) { EXPECT_EQ(answer["ok"], "colon\n"); }},
      {"read_file", edit_tracked,
       [](RepoHost& h, const fs::path& r) { return h.call("read_file", {{"path", kBackslash}}, r); },
       edited, [](const fs::path&, const Json& answer) { EXPECT_EQ(answer["ok"]["content"], "backslash\nedit\n"); }},
      {"write_file", edit_tracked,
       [](RepoHost& h, const fs::path& r) {
         // Sends the committed text, so the file's entry disappears from the status only if the
         // write reached exactly this file.
         return h.call("write_file", {{"path", kBackslash}, {"content", "backslash\n"}}, r);
       },
       " M C:notes\n M a/b\n"},
      {"get_conflict_contents", conflict_both,
       [](RepoHost& h, const fs::path& r) { return h.call("get_conflict_contents", {{"path", kBackslash}}, r); },
       "AA a/b\nAA a\\b\n",
       [](const fs::path&, const Json& answer) { EXPECT_EQ(answer["ok"]["theirs"], "feature backslash\n"); }},
      {"resolve_conflict_side", conflict_both,
       [](RepoHost& h, const fs::path& r) {
         // The merge ran on the main side, so "theirs" is the text from "feature". Once staged it
         // differs from HEAD, hence "M " in place of "AA".
         return h.call("resolve_conflict_side", {{"path", kBackslash}, {"side", "theirs"}}, r);
       },
       "AA a/b\nM  a\\b\n",
       [](const fs::path& root, const Json&) {
         EXPECT_EQ(read_text(root / kBackslash), "feature backslash\n");
         // The other conflict is still open: its file begins with the conflict marker, so find
         // returns 0.
         EXPECT_EQ(read_text(root / "a/b").find("<<<<<<<"), 0u);
       }},
  };
  RepoHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    c.prepare(repo);
    const fs::path& root = repo.root();
    // A failure here ends the whole test, while the EXPECT checks below let the remaining rows
    // run.
    ASSERT_TRUE(host.open(root).contains("ok"));
    const Json answer = c.request(host, root);
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(status_of(root), c.expected_status);
    c.check(root, answer);
  }
}

// A submodule and a worktree whose paths hold "\" live at exactly that name.
TEST(LiteralPathNames, SubmoduleAndWorktreePaths) {
  TempDir sources;
  const fs::path lib = sources.path() / "lib";
  write_file(lib / "lib.txt", "lib\n");
  git_in(lib, {"init", "-q"});
  git_in(lib, {"add", "."});
  git_in(lib, {"commit", "-q", "-m", "lib"});
  const std::string url = "file://" + lib.string();

  TempRepo repo;
  const fs::path& root = repo.root();
  RepoHost host({{"GIT_CONFIG_GLOBAL", std::nullopt}});
  ASSERT_TRUE(host.open(root).contains("ok"));
  EXPECT_EQ(host.call("submodule_add", {{"url", url}, {"path", "libs\\core"}}, root)["ok"], nullptr);
  EXPECT_EQ(status_of(root), "A  .gitmodules\nA  libs\\core\n");
  // Splitting the name at the backslash would have created this folder.
  EXPECT_FALSE(fs::exists(root / "libs"));
  // Committed so that the removal below shows up as changes against HEAD.
  git_in(root, {"commit", "-q", "-m", "core"});
  EXPECT_EQ(host.call("submodule_update", {{"path", "libs\\core"}, {"init", true}}, root)["ok"].is_string(), true);
  EXPECT_EQ(host.call("submodule_remove", {{"path", "libs\\core"}}, root)["ok"], nullptr);
  // The removal is staged, and .gitmodules stays behind as a modified file, not a deleted one.
  EXPECT_EQ(status_of(root), "M  .gitmodules\nD  libs\\core\n");

  TempDir outside;
  const std::string place = (outside.path() / "w\\t").string();
  const Json created = host.call("create_worktree", {{"name", "wt"}, {"path", place}, {"branchName", "topic"}}, root);
  EXPECT_EQ(created["ok"]["path"], place) << created.dump();
  // The newline closes the match, so a longer path that merely starts with this one does not pass.
  EXPECT_NE(git_in(root, {"worktree", "list", "--porcelain"}).find("worktree " + place + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tolv
