/*
 * Runs create_commit on temporary repositories and reads the outcome back through Git: message,
 * author, committer and parents after a success, the error text and often an unmoved HEAD after a
 * refusal. CommitRepo supplies a repository with a known identity, and commit_error turns either
 * outcome into one comparable string. Most tests stage a file first, because a plain commit whose
 * tree equals HEAD's is refused; an amend and the end of a merge are the exceptions shown here.
 */
#include "git/changes/commit.h"

#include <gtest/gtest.h>

#include "git/core/git_command.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// A repository whose own configuration names the committer, so no global configuration is needed.
class CommitRepo {
 public:
  // Signing is switched off in the repository itself, so a global commit.gpgsign cannot make these
  // tests ask for a key. SignoffAndSigning turns it on again for its own checks.
  CommitRepo() {
    git_in(root(), {"config", "user.name", "Config Person"});
    git_in(root(), {"config", "user.email", "config@example.invalid"});
    git_in(root(), {"config", "commit.gpgsign", "false"});
  }
  const fs::path& root() const { return repo_.root(); }
  // Mutable access for helpers that commit directly, such as start_conflicting_merge.
  TempRepo& repo() { return repo_; }
  std::string head() const { return repo_.head(); }
  std::string log(const std::string& format) const { return git_in(root(), {"log", "-1", "--format=" + format}); }
  // Writes and adds the file in one step. The "--" makes Git take the name as a path even if it
  // starts with a dash.
  void stage(const std::string& name, const std::string& content) {
    write_file(root() / name, content);
    git_in(root(), {"add", "--", name});
  }

 private:
  // Already holds one commit when it is built, so HEAD exists and an amend has something to
  // replace.
  TempRepo repo_;
};

// A success becomes "<committed ...>", which matches no expected error, so an unexpected commit
// shows up as a readable mismatch with its hash.
std::string commit_error(const fs::path& root, const CommitRequest& request) {
  auto made = create_commit(root, request);
  return made ? "<committed " + *made + ">" : made.error().text();
}

TEST(Commit, BlankMessages) {
  // The last sample holds an ideographic space and a no-break space: blank covers Unicode spaces,
  // not just the ASCII ones.
  for (const std::string blank : {"", " ", " \n\t\r\n", "\u3000\u00a0"}) EXPECT_TRUE(is_blank_commit_message(blank));
  for (const std::string text : {"x", "\n\nsummary\n\n"}) EXPECT_FALSE(is_blank_commit_message(text));
}

TEST(Commit, CommitsTheStagedTreeAndAnswersHead) {
  CommitRepo repo;
  repo.stage("a.txt", "a\n");
  // Never added, so it must still be untracked after the commit: only the index is recorded, not
  // the working tree.
  write_file(repo.root() / "unstaged.txt", "u\n");
  auto made = create_commit(repo.root(), {.message = "Add a\n\nbody line"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, repo.head());
  EXPECT_EQ(made->size(), 40u);
  EXPECT_EQ(repo.log("%B"), "Add a\n\nbody line");
  EXPECT_EQ(repo.log("%an <%ae> / %cn <%ce>"), "Config Person <config@example.invalid> / Config Person <config@example.invalid>");
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "?? unstaged.txt");
}

TEST(Commit, MessageOfAnySize) {
  CommitRepo repo;
  // Grows to at least 300000 bytes, more than twice the 131072 that Linux accepts for one
  // argument, so the text cannot travel as a single one.
  std::string message = "Summary of a long message\n\n";
  while (message.size() < 300000) message += "body line " + std::to_string(message.size()) + "\n";
  // The last newline goes, because the log output it is compared with carries none at its end.
  message.pop_back();
  repo.stage("a.txt", "a\n");
  auto made = create_commit(repo.root(), {.message = message});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(repo.log("%B"), message);
  auto amended = create_commit(repo.root(), {.message = message + " amended", .amend = true});
  ASSERT_TRUE(amended) << amended.error().text();
  EXPECT_EQ(repo.log("%B"), message + " amended");
}

// Names and e-mails past the kernel's 128 KiB per argument, with the characters a configuration
// value quotes; a cherry-pick carries such an author on too.
TEST(Commit, AuthorOfAnySize) {
  CommitRepo repo;
  std::string name = "Ann \"Quote\" Back\\slash\tTab ";
  while (name.size() < 140 * 1024) name += "Very Long Name ";
  // Ends the name in a letter: Git trims spaces at the end of an identity, and the comparison with
  // the log would then fail.
  name += "End";
  // 130 * 1024 is 133120 bytes, already above the limit of 131072 before the domain is added.
  const std::string email = std::string(130 * 1024, 'e') + "@example.invalid";
  repo.stage("a.txt", "a\n");
  auto made = create_commit(repo.root(), {.message = "long name", .author_name = name, .author_email = "ann@x.invalid"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(repo.log("%an|%ae"), name + "|ann@x.invalid");
  EXPECT_EQ(repo.log("%cn"), name);  // a new commit's identity names the committer too, as for short names
  repo.stage("b.txt", "b\n");
  made = create_commit(repo.root(), {.message = "long e-mail", .author_name = "Bo", .author_email = email});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(repo.log("%an <%ae>"), "Bo <" + email + ">");

  const std::string picked = repo.head();
  // HEAD~2 is the fixture's first commit, below the two made above. The picked commit only adds
  // b.txt, so it applies there without a conflict.
  git_in(repo.root(), {"checkout", "-q", "-b", "side", "HEAD~2"});
  ASSERT_TRUE(cherry_pick_onto_head(repo.root(), picked, std::nullopt));
  EXPECT_EQ(repo.log("%an <%ae> %s"), "Bo <" + email + "> long e-mail");
  // The pick keeps the author of the original commit, while the committer is again the configured
  // one.
  EXPECT_EQ(repo.log("%cn"), "Config Person");
}

// An amend with a long author does what it does with a short one (`--author` on the command
// line): the author changes, the author date and the committer stay Git's.
TEST(Commit, AmendWithAnAuthorOfAnySize) {
  std::string name_65k = "Ann \"Quote\" Back\\slash ";
  while (name_65k.size() < 65 * 1024) name_65k += "Long Name ";
  // Built before "End" is appended to the shorter name. Two parts of at least 65 KiB give 130 KiB
  // or more, past the limit for one argument, and the final "n" leaves no space to trim.
  const std::string name_130k = name_65k + std::string(65 * 1024, 'n');
  name_65k += "End";
  const struct {
    const char* label;
    std::string name, email;
  } cases[] = {
      {"short", "Cy", "cy@x.invalid"},
      {"name of 65 KiB", name_65k, "cy@x.invalid"},
      {"name of 130 KiB", name_130k, "cy@x.invalid"},
      {"e-mail of 130 KiB", "Cy", std::string(130 * 1024, 'e') + "@x.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CommitRepo repo;
    repo.stage("a.txt", "a\n");
    // An old date in an unusual time zone: an amend that reset the author date to the present
    // would show at once.
    git_in(repo.root(), {"commit", "-q", "-m", "first", "--author=Orig <orig@x.invalid>", "--date=2010-01-02T03:04:05+0130"});
    const std::string date = repo.log("%ad");
    const std::string count = git_in(repo.root(), {"rev-list", "--count", "HEAD"});
    auto amended = create_commit(repo.root(), {.message = "amended", .author_name = c.name, .author_email = c.email, .amend = true});
    ASSERT_TRUE(amended) << amended.error().text();
    EXPECT_EQ(*amended, repo.head());
    EXPECT_EQ(repo.log("%an|%ae"), c.name + "|" + c.email);
    EXPECT_EQ(repo.log("%ad|%cn <%ce>|%B"), date + "|Config Person <config@example.invalid>|amended");
    // The amend has to replace the commit. One more in the count would mean that it was added on
    // top.
    EXPECT_EQ(git_in(repo.root(), {"rev-list", "--count", "HEAD"}), count);
  }
}

// A NUL would cut the name or e-mail short wherever it goes: refused at any length, commit and
// amend alike, with nothing recorded.
TEST(Commit, NulInAnIdentityOfAnySizeIsRefused) {
  const std::string long_text(70 * 1024, 'n');
  // The s suffix on the literals below keeps the bytes after the NUL. A plain literal would end
  // there, and "Cy\0Hidden" would arrive as a valid "Cy".
  const struct {
    const char* label;
    std::string name, email;
  } cases[] = {
      {"short name", "Cy\0Hidden"s, "cy@x.invalid"},
      {"short e-mail", "Cy", "cy@x.invalid\0hidden"s},
      {"long name, NUL past the limit", long_text + "\0Hidden"s, "cy@x.invalid"},
      {"long name, NUL first", "\0"s + long_text, "cy@x.invalid"},
      {"long e-mail", "Cy", long_text + "@x.invalid\0"s},
  };
  for (const auto& c : cases) {
    for (const bool amend : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (amend ? ", amend" : ", commit"));
      CommitRepo repo;
      repo.stage("a.txt", "a\n");
      git_in(repo.root(), {"commit", "-q", "-m", "first"});
      // Gives the plain commit something to record, so the refusal cannot come from an empty
      // commit. The status compared below shows that the file is still staged afterwards.
      repo.stage("b.txt", "b\n");
      const std::string head = repo.head();
      const std::string status = git_in(repo.root(), {"status", "--porcelain"});
      const CommitRequest request{.message = "nul", .author_name = c.name, .author_email = c.email, .amend = amend};
      EXPECT_EQ(commit_error(repo.root(), request), nul_argument_refusal().text());
      EXPECT_EQ(repo.head(), head);
      EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), status);
    }
  }
}

TEST(Commit, InitialCommitOnAnUnbornBranch) {
  // A bare temporary folder and not CommitRepo, whose fixture already has a commit: here HEAD must
  // name a branch without one.
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q", "repo"});
  auto root = temp.path() / "repo";
  git_in(root, {"config", "user.name", "First Person"});
  git_in(root, {"config", "user.email", "first@example.invalid"});
  EXPECT_EQ(commit_error(root, {.message = "first", .amend = true}), "Nothing to amend: no HEAD commit");
  write_file(root / "a.txt", "a\n");
  git_in(root, {"add", "a.txt"});
  auto made = create_commit(root, {.message = "first"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, git_in(root, {"rev-parse", "HEAD"}));
}

TEST(Commit, EmptyCommitIsRefusedButAMessageOnlyAmendIsNot) {
  CommitRepo repo;
  const std::string before = repo.head();
  EXPECT_EQ(commit_error(repo.root(), {.message = "nothing"}), "Nothing to commit: staged tree matches HEAD (empty commit)");
  auto amended = create_commit(repo.root(), {.message = "Reworded", .amend = true});
  ASSERT_TRUE(amended) << amended.error().text();
  // The tree is the same but the message differs, so the hash must change, while the count of 1
  // below shows that the old commit was replaced.
  EXPECT_NE(*amended, before);
  EXPECT_EQ(repo.log("%B"), "Reworded");
  EXPECT_EQ(git_in(repo.root(), {"rev-list", "--count", "HEAD"}), "1");
}

TEST(Commit, AuthorOverrides) {
  CommitRepo repo;
  repo.stage("a.txt", "a\n");
  ASSERT_TRUE(create_commit(repo.root(), {.message = "both", .author_name = "Ann Other", .author_email = "ann@x.invalid"}));
  EXPECT_EQ(repo.log("%an <%ae> / %cn <%ce>"), "Ann Other <ann@x.invalid> / Ann Other <ann@x.invalid>");

  repo.stage("b.txt", "b\n");
  // With only a name given, the e-mail comes from the configuration, and the pair again serves as
  // author and committer.
  ASSERT_TRUE(create_commit(repo.root(), {.message = "name only", .author_name = "Bea"}));
  EXPECT_EQ(repo.log("%an <%ae> / %cn <%ce>"), "Bea <config@example.invalid> / Bea <config@example.invalid>");

  // Amend: the author changes only with both fields; the committer stays Git's own.
  ASSERT_TRUE(create_commit(repo.root(), {.message = "amended", .author_name = "Cy", .amend = true}));
  EXPECT_EQ(repo.log("%an <%ae> / %cn"), "Bea <config@example.invalid> / Config Person");
  ASSERT_TRUE(create_commit(repo.root(),
                            {.message = "amended", .author_name = "Cy", .author_email = "cy@x.invalid", .amend = true}));
  EXPECT_EQ(repo.log("%an <%ae> / %cn"), "Cy <cy@x.invalid> / Config Person");

  // Staged so that the angle brackets in the name are the only reason left to refuse.
  repo.stage("c.txt", "c\n");
  const std::string before = repo.head();
  auto refused = commit_error(repo.root(), {.message = "bad", .author_name = "Evil <x>", .author_email = "e@x.invalid"});
  EXPECT_EQ(refused,
            "failed to parse signature - Neither `name` nor `email` should contain angle brackets chars.; "
            "class=Invalid (3)");
  EXPECT_EQ(repo.head(), before);
}

TEST(Commit, SignoffAndSigning) {
  CommitRepo repo;
  git_in(repo.root(), {"config", "gpg.program", "false"});  // every signing attempt fails
  repo.stage("a.txt", "a\n");
  ASSERT_TRUE(create_commit(repo.root(), {.message = "signed off", .signoff = true}));
  EXPECT_EQ(repo.log("%B"), "signed off\n\nSigned-off-by: Config Person <config@example.invalid>");

  repo.stage("b.txt", "b\n");
  const std::string before = repo.head();
  auto refused = commit_error(repo.root(), {.message = "sign", .sign = true});
  // Searched for and not compared whole, since the error may hold more text than this phrase.
  EXPECT_NE(refused.find("gpg failed to sign"), std::string::npos) << refused;
  EXPECT_EQ(repo.head(), before);

  // With sign left unset the configuration decides, so the next commit tries to sign and fails. An
  // explicit false overrides it.
  git_in(repo.root(), {"config", "commit.gpgsign", "true"});
  EXPECT_NE(commit_error(repo.root(), {.message = "configured"}).find("gpg failed to sign"), std::string::npos);
  // b.txt is still staged from the two refused attempts, so this commit has a change to record.
  auto unsigned_commit = create_commit(repo.root(), {.message = "never signed", .sign = false});
  ASSERT_TRUE(unsigned_commit) << unsigned_commit.error().text();
  EXPECT_EQ(repo.log("%G?"), "N");
}

TEST(Commit, HookRejectionIsTheError) {
  CommitRepo repo;
  write_file(repo.root() / ".git/hooks/pre-commit", "#!/bin/sh\necho touched > hook-ran.txt\necho 'hook says no' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then go through.
  fs::permissions(repo.root() / ".git/hooks/pre-commit", fs::perms::owner_all);
  repo.stage("a.txt", "a\n");
  const std::string before = repo.head();
  EXPECT_EQ(commit_error(repo.root(), {.message = "hooked"}), "hook says no");
  EXPECT_EQ(repo.head(), before);
  // Proves that the hook really ran: the file it wrote before failing stays in the working tree.
  EXPECT_TRUE(fs::exists(repo.root() / "hook-ran.txt"));
}

// Leaves the repository in the middle of a merge: both branches rewrite README.md, so the merge
// must fail. "checkout -" returns to the first branch without needing its name.
void start_conflicting_merge(TempRepo& repo) {
  git_in(repo.root(), {"checkout", "-q", "-b", "side"});
  repo.commit_file("README.md", "side\n", "side");
  git_in(repo.root(), {"checkout", "-q", "-"});
  repo.commit_file("README.md", "main\n", "main");
  ASSERT_FALSE(testing::git_try(repo.root(), {"merge", "side"}));
}

TEST(Commit, OperationStates) {
  {
    CommitRepo repo;
    start_conflicting_merge(repo.repo());
    // The index is unmerged at this point too, so the text shows that an amend is refused for the
    // running operation first.
    EXPECT_EQ(commit_error(repo.root(), {.message = "m", .amend = true}),
              "Cannot amend a commit while another Git operation is in progress");
    EXPECT_EQ(commit_error(repo.root(), {.message = "m"}),
              "cannot create a tree from a not fully merged index.; class=Index (10); code=Unmerged (-10)");
    // Resolved to HEAD's own content: the tree is unchanged, and still a merge commit is made.
    git_in(repo.root(), {"checkout", "--ours", "README.md"});
    // checkout --ours only rewrites the working file. The add is what clears the conflict entries,
    // without which no tree can be written.
    git_in(repo.root(), {"add", "README.md"});
    auto merged = create_commit(repo.root(), {.message = "Merge side"});
    ASSERT_TRUE(merged) << merged.error().text();
    // Two hashes of 40 digits and the space between them make 81.
    EXPECT_EQ(repo.log("%P").size(), 81u);  // two parents
  }
  {
    CommitRepo repo;
    // The file's presence puts the repository in the merge state, but being empty it names no
    // second parent.
    write_file(repo.root() / ".git/MERGE_HEAD", "");
    EXPECT_EQ(commit_error(repo.root(), {.message = "m"}),
              "Merge state has no MERGE_HEAD; refusing to create a single-parent commit");
  }
  {
    CommitRepo repo;
    git_in(repo.root(), {"checkout", "-q", "-b", "side"});
    const std::string pick = repo.repo().commit_file("README.md", "side\n", "side");
    git_in(repo.root(), {"checkout", "-q", "-"});
    repo.repo().commit_file("README.md", "main\n", "main");
    ASSERT_FALSE(testing::git_try(repo.root(), {"cherry-pick", pick}));
    git_in(repo.root(), {"checkout", "--ours", "README.md"});
    git_in(repo.root(), {"add", "README.md"});
    // Unlike the merge above, a pick resolved to HEAD's content is refused as empty: it would have
    // a single parent and change nothing.
    EXPECT_EQ(commit_error(repo.root(), {.message = "pick"}), "Nothing to commit: staged tree matches HEAD (empty commit)");
  }
  {
    CommitRepo repo;
    repo.stage("a.txt", "a\n");
    // This marker file alone is enough for the repository to count as being in an interactive
    // rebase. With a.txt staged, the refusal cannot be about an empty commit.
    write_file(repo.root() / ".git/rebase-merge/interactive", "");
    EXPECT_EQ(commit_error(repo.root(), {.message = "r"}),
              "Cannot create a commit while repository operation RebaseInteractive is in progress");
  }
}

}  // namespace
}  // namespace tolv::git
