// A commit whose identity the configuration and the environment settle is made without asking
// `git var`; every other is asked of git as before. Each row sets up a repository, its user's
// files and the environment, and compares Tolv's commit with what `git var` answers under the same
// set-up: where git refuses, Tolv refuses with git's words; where git accepts, the commit bears
// the author and committer git names. A `git` stand-in on the host's PATH notes each `git var`,
// so each row also says whether git had to be asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tolv {
namespace settled_identity {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;
using Env = std::map<std::string, std::optional<std::string>>;

fs::path real_git() {
  std::stringstream path(std::getenv("PATH"));
  for (std::string folder; std::getline(path, folder, ':');) {
    const fs::path candidate = fs::path(folder) / "git";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/git";
}

// A `git` that notes each `git var` in `log`, then runs the real one.
void write_noting_git(const fs::path& folder, const fs::path& log) {
  const fs::path script = folder / "git";
  // The arguments are joined and padded with spaces, so `-C /r var GIT_AUTHOR_IDENT` matches
  // wherever `var` stands, while `commit -m x` adds nothing and leaves the log absent. `exec`
  // hands git's own output and exit status to the caller, and `"$@"` keeps arguments that hold
  // spaces whole.
  write_file(script, "#!/bin/sh\ncase \" $* \" in *\" var GIT_\"*) echo \"$*\" >> '" + log.string() +
                         "' ;; esac\nexec '" + real_git().string() + "' \"$@\"\n");
  // A PATH search passes over a file without an execute bit.
  fs::permissions(script, fs::perms::owner_all);
}

// What a row's set-up reaches: the repository's top folder and the host's home.
struct Places {
  fs::path root;
  fs::path home;
};

// `asks_git` says only whether the log must exist after the commit. Whether the commit succeeds is
// not written in the row: the test learns that from the real git.
struct Row {
  const char* name;
  std::function<void(const Places&)> setup;
  Env env;
  bool asks_git;
};

// Writes to the repository's own config unless the arguments choose another file, as `--worktree`
// does.
void repo_config(const Places& at, const std::vector<std::string>& args) {
  std::vector<std::string> full{"config"};
  full.insert(full.end(), args.begin(), args.end());
  git_in(at.root, full);
}

// The settled starting point that many rows then spoil in one respect; a later repo_config of the
// same key replaces the value set here.
void named_in_repo(const Places& at) {
  repo_config(at, {"user.name", "Repo Name"});
  repo_config(at, {"user.email", "repo@example.invalid"});
}

// `git var`'s answer for one variable under the row's environment: its ident without the date, or
// its refusal.
struct GitAnswer {
  bool accepted;
  std::string text;
};

GitAnswer ask_git_var(const fs::path& root, const char* variable, const Env& env) {
  const auto run = testing::run_process(real_git().string(), {"-C", root.string(), "var", variable}, "", env);
  // A non-zero exit is a refusal. The trailing newline goes so that the words can be searched for
  // inside Tolv's longer error text.
  if (run.status != 0) {
    std::string err = run.err;
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    return {false, err};
  }
  std::string ident = run.out.substr(0, run.out.find('\n'));
  // Cuts from the right, as a name may hold spaces: "Repo Name <r@x> 1700000000 +0000" loses "
  // +0000", then " 1700000000".
  for (int field = 0; field < 2; ++field) ident = ident.substr(0, ident.rfind(' '));  // date and zone
  return {true, ident};
}

// Absent and empty are different cases here, hence optional values: nullopt keeps the tester's own
// identity out of a row, while an empty GIT_AUTHOR_NAME is itself a case. The two GIT_CONFIG_
// variables are included because they carry configuration through the environment.
const Env kClearedIdentityEnv{
    {"EMAIL", std::nullopt},          {"GIT_AUTHOR_NAME", std::nullopt},    {"GIT_AUTHOR_EMAIL", std::nullopt},
    {"GIT_AUTHOR_DATE", std::nullopt}, {"GIT_COMMITTER_NAME", std::nullopt}, {"GIT_COMMITTER_EMAIL", std::nullopt},
    {"GIT_COMMITTER_DATE", std::nullopt}, {"GIT_CONFIG_PARAMETERS", std::nullopt}, {"GIT_CONFIG_COUNT", std::nullopt}};

TEST(SettledIdentity, CommitsAsGitWouldOrAsksGit) {
  const std::vector<Row> rows{
      {"the repository names both", named_in_repo, {}, false},
      {"the user's file names both",
       [](const Places& at) { write_file(at.home / ".gitconfig", "[user]\n\tname = Home\n\temail = h@example.invalid\n"); },
       {}, false},
      {"the user's XDG file names both",
       [](const Places& at) {
         fs::create_directories(at.home / "config" / "git");
         // The test sets XDG_CONFIG_HOME to this `config` folder for `git var`, which is where git
         // then looks for git/config.
         write_file(at.home / "config" / "git" / "config", "[user]\n\tname = Xdg\n\temail = x@example.invalid\n");
       },
       {}, false},
      {"a file the repository includes names both",
       [](const Places& at) {
         write_file(at.root / ".git" / "who", "[user]\n\tname = Included\n\temail = i@example.invalid\n");
         // A relative include path is resolved against the folder of the including file, so "who"
         // means .git/who.
         repo_config(at, {"include.path", "who"});
       },
       {}, false},
      {"a file included for this git folder names both",
       [](const Places& at) {
         write_file(at.home / "who", "[user]\n\tname = Conditional\n\temail = c@example.invalid\n");
         // The pattern's trailing slash makes it match everything below the root, the .git folder
         // included. The key's variable is the `path` after the last dot; the dots before it
         // belong to the condition.
         repo_config(at, {"includeIf.gitdir:" + at.root.string() + "/.path", (at.home / "who").string()});
       },
       {}, false},
      {"a file included on a remote's URL empties the name",
       [](const Places& at) {
         named_in_repo(at);
         repo_config(at, {"remote.origin.url", "https://example.invalid/r.git"});
         write_file(at.home / "empty", "[user]\n\tname =\n");
         // `**` matches "r.git", so the condition holds. The include stands after the [user]
         // section, and as the last value of a key wins, the empty name replaces "Repo Name".
         repo_config(at, {"includeIf.hasconfig:remote.*.url:https://example.invalid/**.path",
                          (at.home / "empty").string()});
       },
       {}, true},
      {"the working tree's config empties the name",
       [](const Places& at) {
         named_in_repo(at);
         // Must come before the `--worktree` write: without this extension git treats `--worktree`
         // as the repository's own config.
         repo_config(at, {"extensions.worktreeConfig", "true"});
         repo_config(at, {"--worktree", "user.name", ""});
       },
       {}, true},
      {"the working tree's config names both",
       [](const Places& at) {
         repo_config(at, {"extensions.worktreeConfig", "true"});
         repo_config(at, {"--worktree", "user.name", "Worktree"});
         repo_config(at, {"--worktree", "user.email", "w@example.invalid"});
       },
       {}, false},
      {"a working tree's config git does not read",
       [](const Places& at) {
         named_in_repo(at);
         // The extension is off here, so git ignores this file and "Repo Name" stays in force.
         write_file(at.root / ".git" / "config.worktree", "[user]\n\tname =\n");
       },
       {}, false},
      {"the repository's empty name over the user's",
       [](const Places& at) {
         write_file(at.home / ".gitconfig", "[user]\n\tname = Home\n\temail = h@example.invalid\n");
         // The repository's config is read after the user's, so its empty value hides "Home"
         // instead of falling back to it.
         repo_config(at, {"user.name", ""});
       },
       {}, true},
      {"the repository's name over the user's empty one",
       [](const Places& at) {
         write_file(at.home / ".gitconfig", "[user]\n\tname =\n\temail = h@example.invalid\n");
         repo_config(at, {"user.name", "Repo Name"});
       },
       {}, false},
      {"a name of characters git strips only",
       [](const Places& at) {
         named_in_repo(at);
         // Not empty as written, but git strips these characters from a name's ends and nothing
         // remains.
         repo_config(at, {"user.name", " .,;<> "});
       },
       {}, true},
      {"an empty e-mail",
       [](const Places& at) {
         named_in_repo(at);
         repo_config(at, {"user.email", ""});
       },
       {}, false},
      {"author and committer settings without user ones",
       [](const Places& at) {
         repo_config(at, {"author.name", "Author"});
         repo_config(at, {"author.email", "a@example.invalid"});
         repo_config(at, {"committer.name", "Committer"});
         repo_config(at, {"committer.email", "c@example.invalid"});
       },
       {}, false},
      {"an author's name only leaves the committer's empty",
       [](const Places& at) {
         // user.email serves both roles but author.name only one, so the committer's name is still
         // open.
         repo_config(at, {"author.name", "Author"});
         repo_config(at, {"user.email", "u@example.invalid"});
       },
       {}, true},
      {"names and EMAIL from the environment",
       [](const Places&) {},
       {{"GIT_AUTHOR_NAME", "Env Author"}, {"GIT_COMMITTER_NAME", "Env Committer"}, {"EMAIL", "env@example.invalid"}},
       false},
      {"EMAIL where only the configuration counts",
       [](const Places& at) {
         repo_config(at, {"user.name", "Repo Name"});
         // With this set, git does not take the address from EMAIL, so the e-mail stays unsettled
         // although the variable is there.
         repo_config(at, {"user.useConfigOnly", "true"});
       },
       {{"EMAIL", "env@example.invalid"}}, true},
      {"nothing configured: git's guess from the host", [](const Places&) {}, {}, true},
      {"a useConfigOnly git cannot read",
       [](const Places& at) {
         named_in_repo(at);
         repo_config(at, {"user.useConfigOnly", "sometimes"});
       },
       {}, true},
      {"a name setting without a value",
       [](const Places& at) {
         named_in_repo(at);
         // A key without `=` differs from one with an empty value, so the line is appended as
         // text. The temporary stream closes at the end of the statement, before git reads the
         // file.
         std::ofstream(at.root / ".git" / "config", std::ios::app) << "[user]\n\tname\n";
       },
       {}, true},
      {"a committer date git cannot read", named_in_repo, {{"GIT_COMMITTER_DATE", "not a date"}}, true},
      {"an empty author name in the environment", named_in_repo, {{"GIT_AUTHOR_NAME", ""}}, true},
      {"configuration given in the environment empties the name",
       named_in_repo,
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "user.name"}, {"GIT_CONFIG_VALUE_0", ""}},
       true},
      {"the environment's names over a configured name git strips",
       [](const Places& at) {
         named_in_repo(at);
         // Git would strip this name to nothing, but the environment's names take precedence and
         // it is never used.
         repo_config(at, {"user.name", ".."});
       },
       {{"GIT_AUTHOR_NAME", "Env Author"}, {"GIT_COMMITTER_NAME", "Env Committer"}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    TempDir bin;
    // Only the path is made here: the file's existence is the signal, so it must not be created
    // beforehand.
    const fs::path log = bin.path() / "var.log";
    write_noting_git(bin.path(), log);
    Env env = kClearedIdentityEnv;
    for (const auto& [name, value] : row.env) env[name] = value;
    Env host_env = env;
    host_env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
    RepoHost host(host_env);
    const Places at{repo.root(), host.home()};
    write_file(at.root / "a.txt", "staged\n");
    git_in(at.root, {"add", "a.txt"});
    const std::string head = repo.head();
    // Runs after the first `git add` and the reading of HEAD, so that a configuration broken on
    // purpose cannot disturb them, and after the host exists, as it needs the host's home.
    row.setup(at);

    // Points the reference git at the same user files the host sees and shuts out the machine's
    // system-wide config.
    env["HOME"] = host.home().string();
    env["XDG_CONFIG_HOME"] = (host.home() / "config").string();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    const GitAnswer committer = ask_git_var(at.root, "GIT_COMMITTER_IDENT", env);
    const GitAnswer author = ask_git_var(at.root, "GIT_AUTHOR_IDENT", env);

    ASSERT_TRUE(host.open(at.root).contains("ok"));
    const Json answer = host.call("commit", {{"message", "New"}}, at.root);
    EXPECT_EQ(fs::exists(log), row.asks_git) << read_text(log);
    if (committer.accepted && author.accepted) {
      ASSERT_TRUE(answer.contains("ok")) << answer.dump();
      EXPECT_EQ(git_in(at.root, {"log", "-1", "--format=%an <%ae>"}), author.text);
      EXPECT_EQ(git_in(at.root, {"log", "-1", "--format=%cn <%ce>"}), committer.text);
    } else {
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      // When git refuses both identities, the committer's refusal is the one expected.
      const std::string refusal = committer.accepted ? author.text : committer.text;
      EXPECT_NE(answer["error"].get<std::string>().find(refusal), std::string::npos)
          << answer["error"].get<std::string>() << "\nexpected: " << refusal;
      // A refused commit must leave the branch where it was.
      EXPECT_EQ(read_text(at.root / ".git" / "refs" / "heads" / "main"), head + "\n");
    }
  }
}

}  // namespace settled_identity
}  // namespace tolv
