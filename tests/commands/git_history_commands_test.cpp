// History and tag commands end to end through the command host, on real repositories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "git/core/git_command.h"
#include "support/repo_host.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::RepoHost;
using testing::git_in;
using testing::TempRepo;

// Checks the commands that read history, manage tags and verify signatures, by calling them
// through a RepoHost on temporary repositories. Expected ids and times come from git on the same
// repository, and whole JSON records are compared as text, so field order and nulls count too. A
// host must open the root before the calls, and the root goes along with each of them. The
// signature test also needs one GNUPGHOME shared by the key, the signing git and the host.
TEST(GitHistoryCommands, ReadCommandsAsThePageReceivesThem) {
  TempRepo repo;
  const auto& root = repo.root();
  const std::string head = repo.commit_file("src/app.txt", "line one\nline two\n", "Add app");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // The doubled slash is normalised before the lookup, so the path still finds src/app.txt.
  EXPECT_EQ(host.call("read_file_at_commit", {{"path", "src//app.txt"}, {"commitHash", head}}, root)["ok"],
            "line one\nline two\n");
  EXPECT_EQ(host.call("read_file_at_commit", {{"path", "../x"}, {"commitHash", head}}, root)["error"],
            "Path must stay inside the repository worktree");
  // The check for Git metadata ignores case, since .GIT can name the same folder on a
  // case-insensitive file system.
  EXPECT_EQ(host.call("read_file_at_commit", {{"path", ".GIT/config"}, {"commitHash", head}}, root)["error"],
            "Git metadata paths cannot be changed through file operations");
  // One more digit than a full id is an error, not something to cut down to a match.
  EXPECT_EQ(host.call("read_file_at_commit", {{"path", "src/app.txt"}, {"commitHash", head + "0"}}, root)["error"],
            "unable to parse OID - too long; class=Invalid (3)");

  const Json blame = host.call("get_blame", {{"path", "./src/app.txt"}}, root)["ok"];
  ASSERT_EQ(blame.size(), 2u);
  // The content comes without its newline, and the timestamp is the author time, which %at prints.
  EXPECT_EQ(blame[1].dump(), R"({"line_number":2,"content":"line two","commit_hash":")" + head +
                                 R"(","author":"Tolv Test","email":"test@example.invalid","timestamp":)" +
                                 git_in(root, {"log", "-1", "--format=%at"}) + "}");
  EXPECT_EQ(host.call("get_blame", {{"path", ""}}, root)["error"], "Repository path must not be empty");

  const Json reflog = host.call("get_reflog", {{"limit", 1}}, root)["ok"];
  ASSERT_EQ(reflog.size(), 1u);
  EXPECT_EQ(reflog[0]["new_oid"], head);
  EXPECT_EQ(reflog[0]["message"], "commit: Add app");
  EXPECT_EQ(host.call("get_reflog", {{"limit", -1}}, root).contains("error"), true);
  // A limit above the length of the log returns what there is: the repository's first commit and
  // "Add app".
  EXPECT_EQ(host.call("get_reflog", {{"limit", 5000}}, root)["ok"].size(), 2u);

  const Json node = host.call("show_commit", {{"commitHash", head}}, root)["ok"];
  // The message keeps its final newline and short_hash is the first 8 digits. This command leaves
  // branches and tags empty and is_head false, even for the commit HEAD is on.
  EXPECT_EQ(node.dump(), R"({"hash":")" + head + R"(","short_hash":")" + head.substr(0, 8) +
                             R"(","message":"Add app\n","author":"Tolv Test","email":"test@example.invalid","timestamp":)" +
                             git_in(root, {"log", "-1", "--format=%at"}) + R"(,"parents":[")" +
                             git_in(root, {"rev-parse", "HEAD^"}) + R"("],"branches":[],"tags":[],"is_head":false})");
  // A folder inside the worktree is not accepted in place of the opened root.
  EXPECT_EQ(host.call("show_commit", {{"commitHash", head}}, root / "src")["error"].is_string(), true);

  // An unsigned commit is a normal answer with valid false, not a failed call.
  const Json check = host.call("verify_commit_signature", {{"commitHash", head}}, root)["ok"];
  EXPECT_EQ(check.dump(), R"({"valid":false,"output":"Git could not verify a signature for this commit."})");

  EXPECT_EQ(host.call("list_tags", Json::object(), root)["ok"], Json::array());
  EXPECT_EQ(host.call("list_tags", Json::object(), root / "src")["error"].is_string(), true);
}

TEST(GitHistoryCommands, TagLifecycle) {
  TempRepo repo;
  const auto& root = repo.root();
  // The annotated tag takes its tagger from this configuration, as the record of v1 shows further
  // down.
  git_in(root, {"config", "user.name", "Tag Maker"});
  git_in(root, {"config", "user.email", "tags@example.invalid"});
  const std::string head = repo.head();
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // A target of only spaces counts as none given, so the tag lands on HEAD and the answer is that
  // commit's id.
  EXPECT_EQ(host.call("create_lightweight_tag", {{"name", "light"}, {"target", "   "}}, root)["ok"], head);
  const Json annotated = host.call("create_annotated_tag", {{"name", "v1"}, {"message", "Release\n"}}, root);
  ASSERT_TRUE(annotated["ok"].is_string()) << annotated.dump();
  // For an annotated tag the answer is the id of the tag object, not of the commit it points to.
  EXPECT_EQ(annotated["ok"], git_in(root, {"rev-parse", "refs/tags/v1"}));
  EXPECT_EQ(host.call("create_annotated_tag", {{"name", "v1"}, {"message", "m"}}, root)["error"],
            "Tag 'v1' already exists");
  EXPECT_EQ(host.call("create_lightweight_tag", {{"name", "bad name"}}, root)["error"], "Invalid tag name");

  const Json tags = host.call("list_tags", Json::object(), root)["ok"];
  ASSERT_EQ(tags.size(), 2u);
  // A lightweight tag has no object of its own, so its oid is the commit's and message and tagger
  // are null.
  EXPECT_EQ(tags[0].dump(), R"({"name":"light","name_is_utf8":true,"oid":")" + head +
                                R"(","message":null,"tagger":null,"is_annotated":false})");
  EXPECT_EQ(tags[1].dump(), R"({"name":"v1","name_is_utf8":true,"oid":")" + annotated["ok"].get<std::string>() +
                                R"(","message":"Release\n","tagger":"Tag Maker <tags@example.invalid>","is_annotated":true})");

  EXPECT_EQ(host.call("delete_tag", {{"name", "light"}}, root)["ok"], nullptr);
  EXPECT_EQ(git_in(root, {"tag", "-l"}), "v1");
  // Deleting the tag a second time reports the missing reference instead of passing silently.
  EXPECT_EQ(host.call("delete_tag", {{"name", "light"}}, root)["error"],
            "reference 'refs/tags/light' not found; class=Reference (4); code=NotFound (-3)");
}

// A throwaway key in its own GNUPGHOME signs a commit that the command then verifies.
TEST(GitHistoryCommands, SignedCommitVerifies) {
  if (std::system("gpg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpg is not installed";
  testing::TempDir gnupg;
  const std::string home = gnupg.path().string();
  // The empty passphrase and batch mode let gpg create the key without asking, and the separate
  // home keeps it out of the user's keyring.
  const std::string make_key = "GNUPGHOME='" + home +
                               "' gpg --batch --quiet --passphrase '' --quick-gen-key "
                               "'Tolv Signer <signer@example.invalid>' ed25519 sign never >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_key.c_str()), 0);
  TempRepo repo;
  const auto& root = repo.root();
  testing::write_file(root / "signed.txt", "signed\n");
  git_in(root, {"add", "signed.txt"});
  // Calls git_command directly because it takes an environment pair, which lets git's gpg find the
  // key in the temporary home.
  auto signed_commit = git::git_command(root,
                                        {"-c", "user.name=Tolv Test", "-c", "user.email=test@example.invalid", "-c",
                                         "user.signingkey=signer@example.invalid", "commit", "-q", "-S", "-m", "Signed"},
                                        std::make_pair(std::string("GNUPGHOME"), home));
  ASSERT_TRUE(signed_commit && signed_commit->success()) << (signed_commit ? signed_commit->err : "");
  const std::string head = repo.head();
  {
    // The host gets the same GNUPGHOME. Without it gpg would look in another keyring and could not
    // check the signature.
    RepoHost host({{"GNUPGHOME", home}});
    ASSERT_TRUE(host.open(root).contains("ok"));
    const Json check = host.call("verify_commit_signature", {{"commitHash", head}}, root)["ok"];
    EXPECT_EQ(check["valid"], true) << check.dump();
    const std::string output = check["output"];
    EXPECT_NE(output.find("Good signature"), std::string::npos) << output;
    EXPECT_NE(output.find("\n"), std::string::npos);  // the commit on stdout, gpg's report after it
  }
  // gpg starts an agent for this home that outlives the commands, so it is stopped before the
  // temporary folder is removed.
  std::system(("GNUPGHOME='" + home + "' gpgconf --kill gpg-agent >/dev/null 2>&1").c_str());
}

}  // namespace
}  // namespace tolv
