// Stash, submodule, worktree and configuration commands end to end through the command host.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::CommandHostClient;
using testing::git_in;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// A host with its own HOME and XDG folder and no system configuration, so global writes land in
// the test's folder only.
class WorkspaceHost {
 public:
  // HOME and XDG_CONFIG_HOME redirect both places where git looks for the user's configuration.
  // GIT_CONFIG_GLOBAL gets no value because, when set, it replaces both of them and would lead
  // writes away from the test's folder.
  WorkspaceHost()
      : host_({{"HOME", home_.path().string()},
               {"XDG_CONFIG_HOME", (home_.path() / "xdg").string()},
               {"GIT_CONFIG_NOSYSTEM", "1"},
               {"GIT_CONFIG_GLOBAL", std::nullopt}}) {}

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this method but not the
  // test that called it.
  void open(const fs::path& repo) {
    repo_ = repo;
    ASSERT_TRUE(host_.call("initialize_project", {{"path", repo.string()}}).contains("ok"));
  }
  // The answer ("ok" value or "error" text) of a command sent with the open repository.
  Json call(const std::string& cmd, Json args = Json::object()) {
    // Replaces any expectedRepo the caller passed. To send a different identity or none, a test
    // has to go through client().
    args["expectedRepo"] = repo_.string();
    return host_.call(cmd, args);
  }
  // Uses EXPECT because a method with a return value cannot use ASSERT. When the command fails,
  // the failure is recorded with the full answer and the caller goes on with a null value.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    Json answer = call(cmd, std::move(args));
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  // The counterpart of ok(): an unexpected success is recorded as a failure and yields an empty
  // string, so comparisons in the caller still run.
  std::string error(const std::string& cmd, Json args = Json::object()) {
    Json answer = call(cmd, std::move(args));
    EXPECT_TRUE(answer.contains("error")) << cmd << ": " << answer.dump();
    return answer.value("error", "");
  }
  CommandHostClient& client() { return host_; }
  const fs::path& home() const { return home_.path(); }

 private:
  // Must stay declared before host_: members are built in this order, and the host's environment
  // is made from this path. They are destroyed in reverse, so the folder outlives the host object.
  TempDir home_;
  CommandHostClient host_;
  fs::path repo_;
};

TEST(GitWorkspaceCommands, GuardAndArguments) {
  TempRepo repo;
  TempRepo other;
  WorkspaceHost host;
  host.open(repo.root());
  // Commands that only read are guarded too. The first call sends no identity; the second names a
  // real repository that is not the open one, and gets a different refusal.
  for (const char* cmd : {"stash_list", "list_submodules", "list_worktrees", "list_git_config"}) {
    EXPECT_EQ(host.client().call(cmd)["error"], "Repository identity is required for this operation") << cmd;
    EXPECT_EQ(host.client().call(cmd, {{"expectedRepo", other.root().string()}})["error"],
              "Operation cancelled because the active repository changed")
        << cmd;
  }
  EXPECT_EQ(host.client().call("set_git_config", {{"key", "user.name"}, {"value", "x"}})["error"],
            "Repository identity is required for this operation");
  // The profile dialog asks with an empty identity when no repository is open.
  EXPECT_EQ(host.client().call("list_git_config", {{"expectedRepo", ""}})["error"],
            "Repository identity is required for this operation");
  // set_git_config writes to the global file unless told otherwise, so a missing file shows that
  // the guard stopped the command before it wrote anything.
  EXPECT_FALSE(fs::exists(host.home() / ".gitconfig"));
  // Both include flags are required: giving one does not imply a default for the other.
  EXPECT_NE(host.error("stash_push", {{"includeUntracked", true}}).find("command stash_push missing required key includeIgnored"),
            std::string::npos);
  // The negative index is turned down while the arguments are decoded, so the made-up stashOid
  // never comes into play.
  EXPECT_NE(host.error("stash_drop", {{"index", -1}, {"stashOid", "x"}}).find("invalid args `index` for command `stash_drop`"),
            std::string::npos);
}

TEST(GitWorkspaceCommands, StashLifecycle) {
  TempRepo repo;
  // A stash is stored as commits, which need an author, and the host's private HOME supplies none.
  // The repository therefore carries the identity itself.
  git_in(repo.root(), {"config", "user.name", "Stasher"});
  git_in(repo.root(), {"config", "user.email", "stasher@example.invalid"});
  WorkspaceHost host;
  host.open(repo.root());
  EXPECT_EQ(host.ok("stash_list"), Json::array());
  EXPECT_EQ(host.error("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}),
            "No changes to stash - working directory is clean");

  write_file(repo.root() / "README.md", "one\n");
  write_file(repo.root() / "new.txt", "n\n");
  // The answer is the id of the new stash, which the later calls must send along with the index.
  // With untracked files included, new.txt is stashed as well and the status comes out empty.
  const std::string first = host.ok("stash_push", {{"message", "first"}, {"includeUntracked", true},
                                                   {"includeIgnored", false}});
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "");
  write_file(repo.root() / "README.md", "two\n");
  // A null message becomes "WIP". The new stash takes index 0 and pushes "first" to index 1.
  const std::string second = host.ok("stash_push", {{"message", nullptr}, {"includeUntracked", false},
                                                    {"includeIgnored", false}});
  EXPECT_EQ(host.ok("stash_list"),
            Json::parse(R"([{"index":0,"message":"On main: WIP","oid":")" + second +
                        R"("},{"index":1,"message":"On main: first","oid":")" + first + "\"}]"));
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), second + "\n" + first);

  const std::string stale = "The stash list changed since this action was selected; refresh the list and try again";
  // Index 0 now holds `second`, so the id of `first` no longer fits it. Without this comparison a
  // list that is out of date in the interface would pop the wrong stash.
  EXPECT_EQ(host.error("stash_pop", {{"index", 0}, {"stashOid", first}}), stale);
  // The index and id are right here, so the refusal comes from the name, which starts with a dash
  // as an option would. The stash has to survive for the steps below.
  EXPECT_EQ(host.error("stash_branch", {{"index", 1}, {"stashOid", first}, {"branchName", "-x"}}),
            "Invalid branch name");
  EXPECT_EQ(host.ok("stash_apply", {{"index", 0}, {"stashOid", second}}), Json());
  // One space after the M means an unstaged change: git prints " M README.md" and the helper trims
  // the leading blank. A staged one would read "M  README.md", with two.
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "M README.md");
  // Applying kept the stash but changed README.md. The file is restored first so that stash_branch
  // later starts from a clean tree.
  git_in(repo.root(), {"checkout", "--", "README.md"});
  // Dropping index 0 moves `first` up from 1 to 0, which is why the next call uses index 0 with
  // that id.
  EXPECT_EQ(host.ok("stash_drop", {{"index", 0}, {"stashOid", second}}), Json());
  // The blanks around the name are trimmed, and the answer is the name actually used. Creating the
  // branch also switches to it, restores both files and removes the stash.
  EXPECT_EQ(host.ok("stash_branch", {{"index", 0}, {"stashOid", first}, {"branchName", " from-stash "}}),
            "from-stash");
  EXPECT_EQ(git_in(repo.root(), {"branch", "--show-current"}), "from-stash");
  EXPECT_EQ(git_in(repo.root(), {"stash", "list"}), "");
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "M README.md\n?? new.txt");
}

TEST(GitWorkspaceCommands, ConfigKeysWithSecretsHidden) {
  TempRepo repo;
  WorkspaceHost host;
  host.open(repo.root());
  // Without a `global` argument the value goes to the global file and leaves the repository's own
  // configuration alone.
  EXPECT_EQ(host.ok("set_git_config", {{"key", "user.name"}, {"value", "Global Name"}}), Json());
  EXPECT_NE(read_text(host.home() / ".gitconfig").find("Global Name"), std::string::npos);
  EXPECT_FALSE(testing::git_try(repo.root(), {"config", "--local", "--get-all", "user.name"}));
  EXPECT_EQ(host.ok("set_git_config", {{"key", "user.name"}, {"value", "Local Name"}, {"global", false}}), Json());
  EXPECT_EQ(git_in(repo.root(), {"config", "--local", "user.name"}), "Local Name");
  // A read goes through all levels and the local value wins. After the local one is unset, the
  // global value shows through again.
  EXPECT_EQ(host.ok("get_git_config", {{"key", "user.name"}}), "Local Name");
  EXPECT_EQ(host.ok("unset_git_config", {{"key", "user.name"}, {"global", false}}), Json());
  EXPECT_EQ(host.ok("get_git_config", {{"key", "user.name"}}), "Global Name");
  // Unsetting a key that does not exist succeeds, and reading it gives null, not an error.
  EXPECT_EQ(host.ok("unset_git_config", {{"key", "never.set"}}), Json());
  EXPECT_EQ(host.ok("get_git_config", {{"key", "never.set"}}), Json());
  // The explicit length of 5 keeps the nul byte in the key; built from the literal alone, the
  // string would end after "a.b".
  EXPECT_EQ(host.error("set_git_config", {{"key", std::string("a.b\0c", 5)}, {"value", "v"}}),
            "data contained a nul byte that could not be represented as a string");
  EXPECT_NE(host.error("set_git_config", {{"key", "nodot"}, {"value", "v"}}).find("; class=Config (7)"),
            std::string::npos);

  // The rows cover three outcomes: values hidden completely, a URL that loses just its query, and
  // a URL shown as it is. CREDENTIAL.Helper is written in mixed case because section and key names
  // ignore case, and the hiding must do so too.
  const std::pair<std::string, std::string> values[] = {
      {"user.password", "hunter2"},
      {"CREDENTIAL.Helper", "store"},
      {"remote.origin.url", "https://me@example.invalid/r.git"},
      {"remote.mirror.url", "https://example.invalid/r.git?ref=main"},
      {"remote.plain.url", "https://example.invalid/r.git"},
      {"sendemail.smtpPass", "mail-secret"},
      {"imap.pass", "imap-secret"},
  };
  for (const auto& [key, value] : values) host.ok("set_git_config", {{"key", key}, {"value", value}, {"global", false}});
  EXPECT_EQ(host.ok("get_git_config", {{"key", "user.password"}}), "[redacted]");
  EXPECT_EQ(host.ok("get_git_config", {{"key", "credential.helper"}}), "[redacted]");
  // A user name alone is enough to hide the whole URL, even without a password.
  EXPECT_EQ(host.ok("get_git_config", {{"key", "remote.origin.url"}}), "[redacted]");
  EXPECT_EQ(host.ok("get_git_config", {{"key", "remote.mirror.url"}}), "https://example.invalid/r.git?***");
  EXPECT_EQ(host.ok("get_git_config", {{"key", "remote.plain.url"}}), "https://example.invalid/r.git");
  EXPECT_EQ(host.ok("get_git_config", {{"key", "sendemail.smtpPass"}}), "[redacted]");
  EXPECT_EQ(host.ok("get_git_config", {{"key", "imap.pass"}}), "[redacted]");

  // The values that follow are written around the host's set command: a key with two values, a key
  // that itself contains a password, and a setting in the XDG file.
  git_in(repo.root(), {"config", "--add", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
  git_in(repo.root(), {"config", "--add", "remote.mirror.fetch", "+refs/tags/*:refs/tags/*"});
  git_in(repo.root(), {"config", "http.https://u:p@example.invalid/.extraheader", "Authorization: Bearer x"});
  write_file(host.home() / "xdg/git/config", "[color]\n\tui = auto\n");

  const Json listed = host.ok("list_git_config");
  std::vector<std::string> local_keys;
  // The local entries must match git's own listing in number and order, with a repeated key
  // appearing once per value. Sizes are asserted first, as the loop below reads both lists by the
  // same index.
  for (const auto& entry : listed) {
    if (entry["level"] == "local") local_keys.push_back(entry["key"]);
  }
  std::vector<std::string> git_keys;
  std::stringstream lines(git_in(repo.root(), {"config", "--local", "--list", "--name-only"}));
  for (std::string line; std::getline(lines, line);) git_keys.push_back(line);
  ASSERT_EQ(local_keys.size(), git_keys.size());
  for (size_t i = 0; i < git_keys.size(); ++i) {
    // The http key is skipped because git prints it with the credentials, while the host's list
    // masks them.
    if (git_keys[i].rfind("http.", 0) != 0) EXPECT_EQ(local_keys[i], git_keys[i]);
  }

  // Collects all matches, since a key may have several values or be set on more than one level.
  auto find = [&](const std::string& key) {
    std::vector<Json> found;
    for (const auto& entry : listed) {
      if (entry["key"] == key) found.push_back(entry);
    }
    return found;
  };
  // The local name was unset earlier, so a single entry on the global level remains.
  EXPECT_EQ(find("user.name"), (std::vector<Json>{Json::parse(
                                   R"({"key":"user.name","key_is_redacted":false,"value":"Global Name",)"
                                   R"("value_is_redacted":false,"level":"global"})")}));
  // The XDG file is reported as "other", which tells it apart from the global .gitconfig.
  EXPECT_EQ(find("color.ui").at(0)["level"], "other");
  EXPECT_EQ(find("remote.mirror.fetch").size(), 2u);
  EXPECT_EQ(find("remote.mirror.url").at(0)["value"], "https://example.invalid/r.git?***");
  // The flag stays false although the query was masked; it is set below for values that were
  // replaced as a whole.
  EXPECT_EQ(find("remote.mirror.url").at(0)["value_is_redacted"], false);
  EXPECT_EQ(find("user.password").at(0)["value_is_redacted"], true);
  // The key is found under its masked form, where "u:p" has become ***. Here key and value are
  // both hidden, each with its own flag.
  const auto header = find("http.https://***@example.invalid/.extraheader");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0]["key_is_redacted"], true);
  EXPECT_EQ(header[0]["value"], "[redacted]");
  // The listing gives the key in lower case, although it was set as smtpPass.
  EXPECT_EQ(find("sendemail.smtppass").at(0)["value_is_redacted"], true);
  EXPECT_EQ(find("imap.pass").at(0)["value_is_redacted"], true);
  // Searches the whole serialized answer, so a secret that slipped into some other field would be
  // found as well.
  for (const char* secret : {"hunter2", "mail-secret", "imap-secret"}) {
    EXPECT_EQ(listed.dump().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(listed.dump().find("u:p@"), std::string::npos);
}

TEST(GitWorkspaceCommands, WorktreeLifecycle) {
  TempRepo repo;
  TempDir outside;
  WorkspaceHost host;
  host.open(repo.root());
  // The main working tree is not part of this list; a repository without linked worktrees gives an
  // empty array.
  EXPECT_EQ(host.ok("list_worktrees"), Json::array());
  const std::string place = (outside.path() / "wt").string();
  const Json created = host.ok("create_worktree", {{"name", "wt"}, {"path", place}, {"branchName", "topic"}});
  EXPECT_EQ(created["path"], place);
  // Git's own record is compared, too: the worktree is at the requested path, on the new branch
  // topic, starting from the repository's current commit.
  EXPECT_NE(git_in(repo.root(), {"worktree", "list", "--porcelain"}).find("worktree " + place + "\nHEAD " + repo.head() +
                                                                          "\nbranch refs/heads/topic"),
            std::string::npos);
  EXPECT_EQ(host.ok("set_worktree_lock", {{"name", "wt"}, {"locked", true}, {"reason", "travel"}}), Json());
  EXPECT_EQ(host.ok("list_worktrees"), Json::parse(R"([{"name":"wt","path":")" + place +
                                                    R"(","is_current":false,"is_valid":true,"is_locked":true,)"
                                                    R"("lock_reason":"travel","is_prunable":false}])"));
  // A lock blocks the removal until it is lifted; the same call succeeds after the unlock.
  EXPECT_EQ(host.error("remove_worktree", {{"name", "wt"}}), "Unlock the worktree before removing it");
  EXPECT_EQ(host.ok("set_worktree_lock", {{"name", "wt"}, {"locked", false}}), Json());
  EXPECT_EQ(host.ok("remove_worktree", {{"name", "wt"}}), Json());
  // Removal deletes the folder on disk as well as git's record of it.
  EXPECT_FALSE(fs::exists(place));
  EXPECT_EQ(host.ok("list_worktrees"), Json::array());
}

// libgit2 sets no error for an unknown worktree name; the answer must not be an older one.
TEST(GitWorkspaceCommands, UnknownWorktreeNamesItself) {
  TempRepo repo;
  WorkspaceHost host;
  host.open(repo.root());
  EXPECT_EQ(host.error("remove_worktree", {{"name", "nope"}}), "Worktree not found: nope");
  EXPECT_EQ(host.error("set_worktree_lock", {{"name", "nope"}, {"locked", true}}), "Worktree not found: nope");
  EXPECT_EQ(host.error("set_worktree_lock", {{"name", "nope"}, {"locked", false}}), "Worktree not found: nope");
}

TEST(GitWorkspaceCommands, SubmoduleLifecycle) {
  TempDir sources;
  const fs::path lib = sources.path() / "lib";
  fs::create_directories(lib);
  git_in(lib, {"init", "-q"});
  write_file(lib / "lib.txt", "lib\n");
  git_in(lib, {"add", "."});
  git_in(lib, {"commit", "-q", "-m", "lib"});
  const std::string lib_head = git_in(lib, {"rev-parse", "HEAD"});
  git_in(sources.path(), {"clone", "-q", "--bare", lib.string(), "lib.git"});
  const std::string url = "file://" + (sources.path() / "lib.git").string();

  TempRepo repo;
  WorkspaceHost host;
  host.open(repo.root());
  EXPECT_EQ(host.ok("list_submodules"), Json::array());
  EXPECT_EQ(host.ok("submodule_update", Json::object()), "No submodules to update");
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(host.error("submodule_add", {{"url", "https://me:pw@example.invalid/x.git"}, {"path", "x"}}).rfind(
                "Submodule URLs are stored in the versioned .gitmodules file", 0),
            0u);
  fs::create_directories(repo.root() / "libs");
  // The blanks around the URL are trimmed before it is stored, as the listing below shows it
  // without them.
  EXPECT_EQ(host.ok("submodule_add", {{"url", " " + url + " "}, {"path", "libs/core"}}), nullptr);
  // 50 characters are the 40 of the id plus the 10 of " libs/core", which cuts off the description
  // git adds at the end. Git would put a - or + in front for a submodule not initialized or at
  // another commit, and the comparison would fail.
  EXPECT_EQ(git_in(repo.root(), {"submodule", "status"}).substr(0, 50), lib_head + " libs/core");
  EXPECT_EQ(host.ok("list_submodules"),
            Json::parse(R"([{"name":"libs/core","path":"libs/core","url":")" + url + R"(","head_sha":")" + lib_head +
                        R"(","state":"clean","status_error":null}])"));
  // The commit adds no files by itself, so it works only because submodule_add has already staged
  // its changes. The removal below is committed in the same way.
  git_in(repo.root(), {"commit", "-q", "-m", "core"});
  // A null `init` is accepted, and the answer gives the path with the first 7 characters of the
  // checked-out commit.
  EXPECT_EQ(host.ok("submodule_update", {{"path", "libs/core"}, {"init", nullptr}}),
            "libs/core → " + lib_head.substr(0, 7));
  EXPECT_EQ(host.error("submodule_update", {{"path", "libs/none"}}), "Submodule not found: libs/none");
  EXPECT_EQ(host.error("submodule_remove", {{"path", "libs/none"}}), "Submodule path not found");
  EXPECT_EQ(host.ok("submodule_remove", {{"path", "libs/core"}}), nullptr);
  EXPECT_EQ(git_in(repo.root(), {"submodule", "status"}), "");
  git_in(repo.root(), {"commit", "-q", "-m", "drop core"});
  EXPECT_EQ(host.ok("list_submodules"), Json::array());
}

// A committed link into the Git directory must not carry a submodule's clone (and its hooks) there.
TEST(GitWorkspaceCommands, SubmoduleAddRefusesADestinationInsideTheGitDirectory) {
  TempDir sources;
  const fs::path lib = sources.path() / "lib";
  fs::create_directories(lib);
  git_in(lib, {"init", "-q"});
  write_file(lib / "lib.txt", "lib\n");
  git_in(lib, {"add", "."});
  git_in(lib, {"commit", "-q", "-m", "lib"});
  // The source is a valid repository, so the refusals below come from the destination and not from
  // a failed clone.
  const std::string url = "file://" + lib.string();

  TempRepo repo;
  fs::create_directories(repo.root() / ".git/hooks");
  // The link targets are relative, and both links are committed, as they would be in a history
  // fetched from elsewhere. That also leaves a clean status to compare with at the end.
  fs::create_directory_symlink(".git", repo.root() / "gitlink");
  fs::create_directory_symlink(".git/hooks", repo.root() / "hooklink");
  git_in(repo.root(), {"add", "gitlink", "hooklink"});
  git_in(repo.root(), {"commit", "-q", "-m", "links"});
  const std::string head = repo.head();
  WorkspaceHost host;
  host.open(repo.root());
  // By spelling, all three paths lie in the working tree; only following the links shows where
  // they lead. They cover a nested folder, a direct child of .git, and a link straight to the
  // hooks folder, where git would run a file named pre-commit.
  for (const char* path : {"gitlink/hooks/pre-commit", "gitlink/sub", "hooklink/pre-commit"}) {
    EXPECT_EQ(host.error("submodule_add", {{"url", url}, {"path", path}}),
              "Submodule path resolves into the repository's Git directory")
        << path;
  }
  // A refusal must come before anything is created: no destination folder, no submodule store
  // below .git/modules, no .gitmodules file, and no change to the index or to HEAD.
  EXPECT_FALSE(fs::exists(repo.root() / ".git/hooks/pre-commit"));
  EXPECT_FALSE(fs::exists(repo.root() / ".git/sub"));
  EXPECT_FALSE(fs::exists(repo.root() / ".git/modules"));
  EXPECT_FALSE(fs::exists(repo.root() / ".gitmodules"));
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "");
  EXPECT_EQ(repo.head(), head);
}

}  // namespace
}  // namespace tolv
