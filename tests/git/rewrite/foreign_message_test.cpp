// Suites: ForeignMessages
// Commits whose messages are not UTF-8, as older repositories hold them, carried through
// cherry-pick and the interactive rebase byte for byte as `git cherry-pick` and `git rebase` carry
// them. The commits are written as raw objects: `git commit` would re-encode the message.
#include <gtest/gtest.h>

#include "git/core/git_command.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "git/rewrite/interactive_rebase.h"
#include "git/rewrite/operation_control.h"
#include "support/rebase_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RebaseRepo;
using testing::write_file;

struct ForeignMessage {
  const char* name;
  std::string header;   // extra header lines of the commit object
  std::string message;  // the raw bytes after the empty line
  std::string utf8;     // the message as UTF-8
  std::string author;   // the author "Old Tim\xe9r" as the new commit records it
};

const ForeignMessage kForeign[] = {
    {"Latin-1 bytes without an encoding header", "", "Caf\xe9 cr\xe8me\n\nBody \xe0 la carte\n",
     "Caf\u00e9 cr\u00e8me\n\nBody \u00e0 la carte\n", "Old Tim\u00e9r"},
    {"Latin-1 under its encoding header", "encoding ISO-8859-1\n", "Caf\xe9 cr\xe8me\n\nBody \xe0 la carte\n",
     "Caf\u00e9 cr\u00e8me\n\nBody \u00e0 la carte\n", "Old Tim\u00e9r"},
    {"KOI8-R under its encoding header", "encoding KOI8-R\n", "\xf0\xd2\xc9\xd7\xc5\xd4\n",
     "\u041f\u0440\u0438\u0432\u0435\u0442\n", "Old Tim\u0418r"},
};

// Git's output byte for byte.
std::string raw_git(const fs::path& root, const std::vector<std::string>& args) {
  auto output = git_command(root, args);
  EXPECT_TRUE(output && output->success()) << (output ? output->err : output.error().text());
  return output ? output->out : std::string();
}

// What a commit records apart from its place and its committer: the author, any encoding header
// and the message, as raw bytes.
std::string recorded(const fs::path& root, const std::string& revision) {
  const std::string object = raw_git(root, {"cat-file", "commit", revision});
  const auto split = object.find("\n\n");
  std::string kept;
  std::size_t at = 0;
  while (at < split) {
    const auto end = object.find('\n', at);
    const std::string line = object.substr(at, end - at);
    if (line.starts_with("author ") || line.starts_with("encoding ")) kept += line + "\n";
    at = end + 1;
  }
  return kept + "\n" + object.substr(split + 2);
}

std::string message_of(const fs::path& root, const std::string& revision) {
  const std::string object = raw_git(root, {"cat-file", "commit", revision});
  return object.substr(object.find("\n\n") + 2);
}

// Commits foreign.txt on top of the checked-out commit with the case's raw message, by an author
// whose name has a Latin-1 byte, and moves the branch there; answers the new commit's id.
std::string commit_foreign(const fs::path& root, const ForeignMessage& foreign) {
  write_file(root / "foreign.txt", "foreign\n");
  git_in(root, {"add", "foreign.txt"});
  const std::string tree = git_in(root, {"write-tree"});
  const std::string parent = git_in(root, {"rev-parse", "HEAD"});
  write_file(root / ".git" / "raw-commit",
             "tree " + tree + "\nparent " + parent +
                 "\nauthor Old Tim\xe9r <old@example.invalid> 1000000000 +0100\n"
                 "committer Old Timer <old@example.invalid> 1000000000 +0100\n" +
                 foreign.header + "\n" + foreign.message);
  const std::string id = git_in(root, {"hash-object", "-t", "commit", "-w", ".git/raw-commit"});
  git_in(root, {"reset", "-q", "--hard", id});
  return id;
}

// main: the initial commit and one more; side: from the initial commit, the foreign commit and
// an ordinary one after it.
struct ForeignRepo {
  RebaseRepo repo;
  std::string foreign;
  std::string after;
  explicit ForeignRepo(const ForeignMessage& message) {
    repo.commit_as("main.txt", "main\n", "on main\n", "Ma In <main@example.invalid>", "2020-01-01T00:00:00Z");
    git_in(root(), {"checkout", "-q", "-b", "side", repo.base});
    foreign = commit_foreign(root(), message);
    after = repo.commit_as("after.txt", "after\n", "after\n", "Af Ter <after@example.invalid>", "2021-01-01T00:00:00Z");
  }
  const fs::path& root() const { return repo.root(); }
  InteractiveRebaseRequest rebase(std::vector<RebaseOp> ops) const {
    const std::string head = git_in(root(), {"rev-parse", "HEAD"});
    return InteractiveRebaseRequest{repo.base, std::move(ops), "refs/heads/side", head};
  }
};

TEST(ForeignMessages, CherryPickRecordsWhatGitRecords) {
  for (const auto& c : kForeign) {
    SCOPED_TRACE(c.name);
    ForeignRepo fx(c);
    git_in(fx.root(), {"checkout", "-q", "main"});
    const std::string main_tip = git_in(fx.root(), {"rev-parse", "HEAD"});

    auto picked = cherry_pick_onto_head(fx.root(), fx.foreign, std::nullopt);
    ASSERT_TRUE(picked) << picked.error().text();
    EXPECT_EQ(git_in(fx.root(), {"rev-parse", "HEAD^"}), main_tip);
    EXPECT_EQ(message_of(fx.root(), "HEAD"), c.utf8);
    EXPECT_FALSE(fs::exists(fx.root() / ".git" / "CHERRY_PICK_HEAD"));
    const std::string ours = recorded(fx.root(), "HEAD");

    git_in(fx.root(), {"reset", "-q", "--hard", main_tip});
    git_in(fx.root(), {"cherry-pick", fx.foreign});
    EXPECT_EQ(ours, recorded(fx.root(), "HEAD"));
  }
}

// A pick stopped at a conflict records the converted message for the continue, as git does, and
// the continued commit carries what `git cherry-pick --continue` makes of git's own stop.
TEST(ForeignMessages, CherryPickStoppedAtAConflictContinuesWithWhatGitRecords) {
  for (const auto& c : kForeign) {
    SCOPED_TRACE(c.name);
    ForeignRepo fx(c);
    git_in(fx.root(), {"checkout", "-q", "main"});
    write_file(fx.root() / "foreign.txt", "ours\n");
    git_in(fx.root(), {"add", "foreign.txt"});
    git_in(fx.root(), {"commit", "-q", "-m", "Ours"});
    const std::string main_tip = git_in(fx.root(), {"rev-parse", "HEAD"});
    const auto resolve = [&] {
      write_file(fx.root() / "foreign.txt", "both\n");
      git_in(fx.root(), {"add", "foreign.txt"});
    };

    // The recorded message without the list of conflicts, which the two write in their own forms.
    const auto stop_message = [&] {
      const std::string text = testing::read_text(fx.root() / ".git" / "MERGE_MSG");
      std::size_t end = text.size();
      for (const char* marker : {"\n#Conflicts:", "\n# Conflicts:"}) end = std::min(end, text.find(marker));
      return text.substr(0, end);
    };

    EXPECT_FALSE(cherry_pick_onto_head(fx.root(), fx.foreign, std::nullopt));
    ASSERT_TRUE(fs::exists(fx.root() / ".git" / "CHERRY_PICK_HEAD"));
    const std::string our_stop = stop_message();
    resolve();
    auto continued = continue_operation(fx.root());
    ASSERT_TRUE(continued) << continued.error().text();
    EXPECT_EQ(git_in(fx.root(), {"rev-parse", "HEAD^"}), main_tip);
    const std::string ours = recorded(fx.root(), "HEAD");

    git_in(fx.root(), {"reset", "-q", "--hard", main_tip});
    EXPECT_FALSE(git_command(fx.root(), {"cherry-pick", fx.foreign})->success());
    EXPECT_EQ(our_stop, stop_message());
    resolve();
    raw_git(fx.root(), {"-c", "core.editor=:", "cherry-pick", "--continue"});
    EXPECT_EQ(ours, recorded(fx.root(), "HEAD"));
  }
}

TEST(ForeignMessages, RebaseRecordsWhatGitRebaseRecords) {
  for (const auto& c : kForeign) {
    SCOPED_TRACE(c.name);
    ForeignRepo fx(c);
    // Dropping nothing and moving nothing still makes every commit anew, as `git rebase -f` does.
    auto rebased = plan_interactive_rebase(fx.root(), fx.rebase({}));
    ASSERT_TRUE(rebased) << rebased.error().text();
    EXPECT_EQ(git_in(fx.root(), {"symbolic-ref", "HEAD"}), "refs/heads/side");
    EXPECT_NE(git_in(fx.root(), {"rev-parse", "HEAD~1"}), fx.foreign);
    const std::string ours = recorded(fx.root(), "HEAD~1");
    EXPECT_EQ(message_of(fx.root(), "HEAD~1"), c.utf8);

    git_in(fx.root(), {"reset", "-q", "--hard", fx.after});
    git_in(fx.root(), {"rebase", "-q", "--force-rebase", fx.repo.base});
    EXPECT_NE(git_in(fx.root(), {"rev-parse", "HEAD~1"}), fx.foreign);
    EXPECT_EQ(ours, recorded(fx.root(), "HEAD~1"));
  }
}

TEST(ForeignMessages, SquashAndFixupKeepTheForeignMessage) {
  for (const auto& c : kForeign) {
    SCOPED_TRACE(c.name);
    ForeignRepo fx(c);
    ASSERT_TRUE(plan_interactive_rebase(fx.root(), fx.rebase({{"pick", fx.foreign, {}}, {"squash", fx.after, {}}})));
    const std::string utf8_without_end = c.utf8.substr(0, c.utf8.size() - 1);
    EXPECT_EQ(message_of(fx.root(), "HEAD"), utf8_without_end + "\n\nafter\n");
    EXPECT_EQ(git_in(fx.root(), {"rev-parse", "HEAD~1"}), fx.repo.base);
    EXPECT_EQ(git_in(fx.root(), {"log", "-1", "--format=%an", "HEAD"}), c.author);

    git_in(fx.root(), {"reset", "-q", "--hard", fx.after});
    ASSERT_TRUE(plan_interactive_rebase(fx.root(), fx.rebase({{"pick", fx.foreign, {}}, {"fixup", fx.after, {}}})));
    EXPECT_EQ(message_of(fx.root(), "HEAD"), c.utf8);
    EXPECT_EQ(git_in(fx.root(), {"show", "HEAD:after.txt"}), "after");

    // A reword replaces the foreign message; the commit after it keeps its own.
    git_in(fx.root(), {"reset", "-q", "--hard", fx.after});
    ASSERT_TRUE(plan_interactive_rebase(fx.root(), fx.rebase({{"reword", fx.foreign, "new words\n"}})));
    EXPECT_EQ(message_of(fx.root(), "HEAD~1"), "new words\n");
    EXPECT_EQ(message_of(fx.root(), "HEAD"), "after\n");
  }
}

}  // namespace
}  // namespace tolv::git
