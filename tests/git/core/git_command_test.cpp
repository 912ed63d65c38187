// Suites: RunGit, GitRevParseVerify
#include "git/core/git_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::TempRepo;

// Runs a shell alias through git, so the test controls what git prints and how it exits.
GitResult<std::string> run_alias(const TempRepo& repo, const std::string& script) {
  // The leading `!` makes git hand the alias to a shell, and -c defines it for this one command
  // without touching the repository's configuration.
  return run_git(repo.root(), {"-c", "alias.probe=!" + script, "probe"});
}

TEST(RunGit, OutputAndErrorFallbacks) {
  TempRepo repo;
  struct Case {
    std::string script;
    bool ok;
    std::string text;
  };
  // On failure the text is the trimmed error output, else the trimmed standard output, else a
  // fixed message; error output of blanks alone counts as empty. On success warnings are dropped.
  // The byte \377 is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"echo '  out  '; echo warning >&2", true, "out"},
      {"echo ' only stdout '; exit 3", false, "only stdout"},
      {"echo ' on stderr ' >&2; echo on-stdout; exit 1", false, "on stderr"},
      {"echo '   ' >&2; exit 1", false, "Git command failed"},
      {"exit 1", false, "Git command failed"},
      {"printf '\\377ok\\n'", true, "\xEF\xBF\xBDok"},
      {"printf '\\342\\200\\203 spaced \\342\\200\\203'", true, "spaced"},  // U+2003 em spaces trimmed
  };
  for (const auto& c : cases) {
    auto result = run_alias(repo, c.script);
    ASSERT_EQ(result.ok(), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *result : result.error().text(), c.text) << c.script;
    if (!c.ok) {
      // The script's exit status is not passed on: exit 3 and exit 1 both give -1.
      EXPECT_EQ(result.error().code, -1);
      EXPECT_EQ(result.error().klass, 0);
    }
  }
}

TEST(RunGit, ChildHasNoInputNoTerminalAndNoPrompts) {
  TempRepo repo;
  // cat returns at once only if its input is empty; an inherited terminal would keep it waiting.
  auto input = run_alias(repo, "cat; echo end");
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, "end");

  auto prompt = run_alias(repo, "echo $GIT_TERMINAL_PROMPT");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, "0");

  // Field 6 is the session id of cut itself. A session other than the test's means the child does
  // not share its controlling terminal.
  auto session = run_alias(repo, "cut -d' ' -f6 /proc/self/stat");
  ASSERT_TRUE(session);
  EXPECT_NE(*session, std::to_string(getsid(0)));
}

TEST(RunGit, RepositoryVariablesOfOurEnvironmentDoNotLeak) {
  TempRepo repo;
  TempRepo other;
  ::setenv("GIT_DIR", (other.root() / ".git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.root().c_str(), 1);
  auto top = run_git(repo.root(), {"rev-parse", "--show-toplevel"});
  // Prints the child's whole environment, so the other repository's path would show up in
  // whichever variable carried it.
  auto leaked = run_git(repo.root(), {"-c", "alias.env=!env", "env"});
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  // Checked only after the variables are unset, as a failing ASSERT returns at once and would
  // leave them set for later tests.
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, repo.root().string());
  ASSERT_TRUE(leaked);
  EXPECT_EQ(leaked->find(other.root().string()), std::string::npos);
}

TEST(RunGit, ExtraVariableAndExitStatus) {
  TempRepo repo;
  auto output = git_command(repo.root(), {"-c", "alias.probe=!echo $GIT_AUTHOR_DATE; exit 4", "probe"},
                            std::pair<std::string, std::string>("GIT_AUTHOR_DATE", "2020-01-01T00:00:00Z"));
  ASSERT_TRUE(output);
  // Unlike run_git, git_command gives a non-zero exit as a value with its output.
  EXPECT_EQ(output->exit_code, 4);
  EXPECT_EQ(decode_trimmed(output->out), "2020-01-01T00:00:00Z");
}

TEST(RunGit, MissingGitIsAStartFailure) {
  TempRepo repo;
  std::string saved = ::getenv("PATH");
  ::setenv("PATH", repo.dir().c_str(), 1);
  auto result = run_git(repo.root(), {"status"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not start Git: No such file or directory (os error 2)");
}

TEST(RunGit, ArgumentsReachGitUnchanged) {
  TempRepo repo;
  std::string message = "quote \" and 'single' $HOME; rm -rf /tmp/nothing";
  testing::write_file(repo.root() / "a.txt", "a");
  testing::git_in(repo.root(), {"add", "a.txt"});
  testing::git_in(repo.root(), {"commit", "-q", "-m", message});
  auto subject = run_git(repo.root(), {"log", "-1", "--format=%s"});
  ASSERT_TRUE(subject);
  EXPECT_EQ(*subject, message);
}

TEST(GitRevParseVerify, ResolvesCommitsAndRefusesOptions) {
  TempRepo repo;
  std::string head = repo.head();
  testing::git_in(repo.root(), {"tag", "-a", "v1", "-m", "tag"});
  auto by_tag = git_rev_parse_verify(repo.root(), "v1");
  ASSERT_TRUE(by_tag);
  // The tag is annotated, so this is the commit behind it and not the tag object's id.
  EXPECT_EQ(*by_tag, head);

  auto option = git_rev_parse_verify(repo.root(), "--all");
  ASSERT_FALSE(option);
  EXPECT_NE(option.error().message.find("fatal"), std::string::npos) << option.error().message;

  auto tree = git_rev_parse_verify(repo.root(), "HEAD^{tree}");
  EXPECT_FALSE(tree);

  // Cut at a NUL, this would name the tree without the commit suffix.
  auto cut = git_rev_parse_verify(repo.root(), std::string("HEAD^{tree}\0", 12));
  // The length 12 keeps the NUL after the 11 visible characters. The argument is refused before
  // git starts.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "Could not start Git: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace tolv::git
