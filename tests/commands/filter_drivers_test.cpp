// Every byte a command moves between the working tree and the repository passes the
// repository's filter drivers as git passes them: on twin repositories, Tolv's command and git's
// own leave the same index, the same working files and the same status, with a driver of the
// tests' own (rot13, as one-shot commands given the path by "%f" and as a long-running process),
// git-lfs and git-crypt.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/rot_driver_repo.h"
#include "support/temp_dir.h"

namespace tolv {
namespace filter_drivers {

namespace fs = std::filesystem;
using testing::git_in;
using testing::kRotScript;
using testing::git_view;
using testing::Rot;
using testing::RotRepo;
using testing::Twin;
using testing::read_text;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;


const auto edit_secret = [](const fs::path& root) { write_file(root / "s.txt", "Hello edited secret\n"); };

std::vector<testing::TwinWrite> writes() {
  const auto none = [](const fs::path&) {};
  return {
      {"stage", edit_secret, "stage_files", [](auto&) { return Json{{"paths", {"s.txt"}}}; }, {"add", "s.txt"}},
      // "%f" quoted for the shell, whatever the name holds.
      {"stage a new file", [](const fs::path& root) { write_file(root / "it's a new one!.txt", "Fresh\n"); },
       "stage_files", [](auto&) { return Json{{"paths", {"it's a new one!.txt"}}}; },
       {"add", "it's a new one!.txt"}},
      {"checkout", none, "checkout_branch", [](auto&) { return Json{{"branchName", "other"}}; },
       {"checkout", "-q", "other"}},
      {"discard", edit_secret, "discard_changes", [](auto&) { return Json{{"paths", {"s.txt"}}}; },
       {"checkout", "--", "s.txt"}},
      {"reset hard", edit_secret, "reset",
       [](const fs::path& root) { return Json{{"commit", git_in(root, {"rev-parse", "other"})}, {"mode", "hard"}}; },
       {"reset", "-q", "--hard", "other"}},
      {"stash", edit_secret, "stash_push",
       [](auto&) { return Json{{"message", nullptr}, {"includeUntracked", false}, {"includeIgnored", false}}; },
       {"stash", "push", "-q"}},
      {"stash pop",
       [](const fs::path& root) {
         edit_secret(root);
         git_in(root, {"stash", "push", "-q"});
       },
       "stash_pop",
       [](const fs::path& root) { return Json{{"index", 0}, {"stashOid", git_in(root, {"rev-parse", "stash"})}}; },
       {"stash", "pop", "-q"}},
      {"merge",
       [](const fs::path& root) {
         write_file(root / "my notes.txt", "Some notes\nand more\n");
         git_in(root, {"commit", "-q", "-am", "Notes"});
       },
       "merge_branch", [](auto&) { return Json{{"branchName", "other"}}; }, {"merge", "-q", "--no-edit", "other"}},
  };
}

// Each write on two copies of one repository: Tolv's on one, git's on the other.
void expect_writes_as_git(Rot rot) {
  const RotRepo base(rot);
  testing::expect_writes_as_git(base.root(), writes());
}

TEST(FilterDrivers, WritesPassOneShotDriversAsGitsDo) { expect_writes_as_git(Rot::Commands); }

TEST(FilterDrivers, WritesPassALongRunningDriverAsGitsDo) { expect_writes_as_git(Rot::Process); }

// The staged blob is what the driver cleaned: "Uryyb frperg", never the plain text.
TEST(FilterDrivers, StagedContentIsCleaned) {
  RotRepo repo(Rot::Commands);
  write_file(repo.root() / "s.txt", "Hello secret again\n");
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  ASSERT_TRUE(host.call("stage_files", {{"paths", {"s.txt"}}}, repo.root()).contains("ok"));
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "blob", ":s.txt"}), "Uryyb frperg ntnva");
}

// A file touched but not changed is clean to status, as git finds it.
TEST(FilterDrivers, StatusOfATouchedFilteredFileIsClean) {
  for (Rot rot : {Rot::Commands, Rot::Process}) {
    RotRepo repo(rot);
    const auto later = fs::last_write_time(repo.root() / "s.txt") + std::chrono::seconds(5);
    fs::last_write_time(repo.root() / "s.txt", later);
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    EXPECT_EQ(host.call("get_status", Json::object(), repo.root())["ok"], Json::array());
    EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "");
  }
}

// Staging all of a hunk of a filtered file stages what `git add -p` stages: the cleaned lines.
TEST(FilterDrivers, HunkStagingStagesTheCleanedLines) {
  RotRepo repo(Rot::Commands);
  write_file(repo.root() / "s.txt", "Hello secret\nmore\n");
  Twin twin(repo.root());
  git_in(twin.root(), {"add", "s.txt"});
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  const Json hunk = host.call("get_working_diff", {{"staged", false}, {"path", "s.txt"}}, repo.root())["ok"][0]["hunks"][0];
  const Json staged = host.call("stage_hunk", {{"path", "s.txt"}, {"hunk", hunk}, {"isStaged", false}}, repo.root());
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  EXPECT_EQ(git_view(repo.root()), git_view(twin.root()));
}

// A required driver that fails refuses the write, as git does, and leaves everything as it was.
TEST(FilterDrivers, ARequiredDriverThatFailsRefusesTheWrite) {
  // The smudge fails on "other"'s s.txt alone: the checkout's files are put back as they were.
  const char* failing_smudge =
      "x=$(cat); case \"$x\" in *Bgure*) exit 1;; esac; printf '%s\\n' \"$x\" | tr A-Za-z N-ZA-Mn-za-m";
  struct Case {
    const char* name;
    const char* setting;
    const char* driver_command;
    std::function<void(const fs::path&)> prepare;
    std::string command;
    Json args;
    std::vector<std::string> git_args;
    std::string message;
  };
  const std::vector<Case> cases{
      {"clean", "filter.rot.clean", "false", edit_secret, "stage_files", Json{{"paths", {"s.txt"}}}, {"add", "s.txt"},
       "s.txt: clean filter 'rot' failed"},
      {"smudge", "filter.rot.smudge", failing_smudge, [](const fs::path&) {}, "checkout_branch", Json{{"branchName", "other"}},
       {"checkout", "-q", "other"}, "smudge filter rot failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotRepo repo(Rot::Commands);
    // The working files dated well before the index, so that no git command of the test reads one
    // again (through the failing driver) as racily clean.
    for (const auto& entry : fs::directory_iterator(repo.root())) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::minutes(10));
    }
    git_in(repo.root(), {"update-index", "-q", "--really-refresh"});
    git_in(repo.root(), {"config", c.setting, c.driver_command});
    c.prepare(repo.root());
    EXPECT_FALSE(testing::git_try(Twin(repo.root()).root(), c.git_args));
    const std::string before = git_view(repo.root()) + git_in(repo.root(), {"show-ref"});
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    const Json answer = host.call(c.command, c.args, repo.root());
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos) << answer.dump();
    EXPECT_EQ(git_view(repo.root()) + git_in(repo.root(), {"show-ref"}), before);
  }
}

// A driver that is not required and fails passes the content through unchanged, as git's does;
// the files it does not fail on are cleaned all the same.
TEST(FilterDrivers, ADriverNotRequiredThatFailsPassesTheContentThrough) {
  RotRepo repo(Rot::Commands, false);
  git_in(repo.root(), {"config", "filter.rot.clean", "case %f in *notes*) exit 1;; esac; exec tr A-Za-z N-ZA-Mn-za-m"});
  edit_secret(repo.root());
  write_file(repo.root() / "my notes.txt", "Edited notes\n");
  Twin twin(repo.root());
  git_in(twin.root(), {"add", "s.txt", "my notes.txt"});
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  ASSERT_TRUE(host.call("stage_files", {{"paths", {"s.txt", "my notes.txt"}}}, repo.root()).contains("ok"));
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "blob", ":my notes.txt"}), "Edited notes");
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "blob", ":s.txt"}), "Uryyb rqvgrq frperg");
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s"}), git_in(twin.root(), {"ls-files", "-s"}));
}

// A checkout whose driver is not required and fails writes the blob unfiltered, as git's does.
TEST(FilterDrivers, ACheckoutThroughAFailingDriverNotRequiredWritesTheBlob) {
  RotRepo repo(Rot::Commands, false);
  git_in(repo.root(), {"config", "filter.rot.smudge", "false"});
  Twin twin(repo.root());
  git_in(twin.root(), {"checkout", "-q", "other"});
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  const Json answer = host.call("checkout_branch", {{"branchName", "other"}}, repo.root());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_text(repo.root() / "n.txt"), "Arj frperg\n");
  // The index, HEAD and every file as git's. Not the status: a file whose smudge failed does not
  // clean back to its blob, so whether a status sees it changed depends on whether its entry is
  // racily clean, for git as for Tolv.
  for (const std::vector<std::string> ask : {std::vector<std::string>{"ls-files", "-s"},
                                              std::vector<std::string>{"rev-parse", "HEAD"}}) {
    EXPECT_EQ(git_in(repo.root(), ask), git_in(twin.root(), ask));
  }
  for (const char* file : {"n.txt", "s.txt", "my notes.txt", "README.md"}) {
    EXPECT_EQ(read_text(repo.root() / file), read_text(twin.root() / file)) << file;
  }
}

// A long-running driver ends with the command that started it.
TEST(FilterDrivers, ALongRunningDriverEndsWithItsCommand) {
  RotRepo repo(Rot::Process);
  fs::remove(repo.root() / ".git" / "rot13.pids");
  write_file(repo.root() / "s.txt", "one\n");
  write_file(repo.root() / "my notes.txt", "two\n");
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  ASSERT_TRUE(host.call("stage_files", {{"paths", {"s.txt", "my notes.txt"}}}, repo.root()).contains("ok"));
  std::istringstream pids(read_text(repo.root() / ".git" / "rot13.pids"));
  int started = 0;
  for (int pid = 0; pids >> pid; ++started) EXPECT_NE(::kill(pid, 0), 0) << "driver " << pid << " still runs";
  EXPECT_GE(started, 1);
}

// git-lfs stores a pointer and writes the file back; git-crypt stores ciphertext and writes the
// plain text back.
TEST(FilterDrivers, RealDriversStoreAndWriteAsGitDoes) {
  struct Tool {
    const char* name;
    std::function<void(const fs::path&)> set_up;
    std::string file;
  };
  const std::vector<Tool> tools{
      {"git-lfs",
       [](const fs::path& root) {
         git_in(root, {"lfs", "install", "--local"});
         write_file(root / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
       },
       "big.bin"},
      {"git-crypt",
       [](const fs::path& root) {
         ASSERT_EQ(std::system(("cd '" + root.string() + "' && git-crypt init >/dev/null").c_str()), 0);
         write_file(root / ".gitattributes", "secret.txt filter=git-crypt diff=git-crypt\n");
       },
       "secret.txt"},
  };
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    git_in(root, {"branch", "-M", "main"});
    tool.set_up(root);
    git_in(root, {"add", ".gitattributes"});
    git_in(root, {"commit", "-q", "-m", "Attributes"});
    git_in(root, {"checkout", "-q", "-b", "other"});
    write_file(root / tool.file, std::string("\x01\x02plain bytes\n", 14));
    Twin staged(root);
    git_in(staged.root(), {"add", tool.file});

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    ASSERT_TRUE(host.call("stage_files", {{"paths", {tool.file}}}, root).contains("ok"));
    EXPECT_EQ(git_view(root), git_view(staged.root()));
    EXPECT_NE(git_in(root, {"cat-file", "blob", ":" + tool.file}), "\x01\x02plain bytes");

    git_in(root, {"commit", "-q", "-m", "File"});
    ASSERT_TRUE(host.call("checkout_branch", {{"branchName", "main"}}, root).contains("ok"));
    EXPECT_FALSE(fs::exists(root / tool.file));
    ASSERT_TRUE(host.call("checkout_branch", {{"branchName", "other"}}, root).contains("ok"));
    EXPECT_EQ(read_text(root / tool.file), std::string("\x01\x02plain bytes\n", 14));
    EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "");
    EXPECT_EQ(host.call("get_status", Json::object(), root)["ok"], Json::array());
  }
}

// A repository whose driver "rot" no attributes file names yet: plain.txt and sub/s.txt committed
// as they are, then edited.
class PlainRotRepo : public TempRepo {
 public:
  PlainRotRepo() {
    git_in(root(), {"branch", "-M", "main"});
    git_in(root(), {"config", "user.name", "Repo Committer"});
    git_in(root(), {"config", "user.email", "committer@example.invalid"});
    write_file(root() / ".git" / "rot13.sh", kRotScript);
    git_in(root(), {"config", "filter.rot.clean", "sh .git/rot13.sh %f"});
    git_in(root(), {"config", "filter.rot.smudge", "sh .git/rot13.sh %f"});
    git_in(root(), {"config", "filter.rot.required", "true"});
    write_file(root() / "plain.txt", "Plain text\n");
    write_file(root() / "sub" / "s.txt", "Hello secret\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Plain"});
    write_file(root() / "plain.txt", "Plain text edited\n");
    write_file(root() / "sub" / "s.txt", "Hello edited secret\n");
  }
};

// Wherever an attributes file names the driver, staging passes it as git's does; where none does
// (or one only unsets it), the content is staged as it is.
TEST(FilterDrivers, StagingFindsTheDriverInEveryAttributesSource) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> name_driver;
  };
  const std::vector<Case> cases{
      {"a subfolder's file", [](const fs::path& root) { write_file(root / "sub" / ".gitattributes", "*.txt filter=rot\n"); }},
      {"the top file by a macro",
       [](const fs::path& root) { write_file(root / ".gitattributes", "[attr]secret filter=rot\n*.txt secret\n"); }},
      {"info/attributes", [](const fs::path& root) { write_file(root / ".git" / "info" / "attributes", "s.txt filter=rot\n"); }},
      {"core.attributesFile",
       [](const fs::path& root) {
         write_file(root.parent_path() / "attributes", "*.txt filter=rot\n");
         git_in(root, {"config", "core.attributesFile", (root.parent_path() / "attributes").string()});
       }},
      {"the index alone",
       [](const fs::path& root) {
         write_file(root / "sub" / ".gitattributes", "*.txt filter=rot\n");
         git_in(root, {"add", "sub/.gitattributes"});
         fs::remove(root / "sub" / ".gitattributes");
       }},
      {"a file that unsets it", [](const fs::path& root) { write_file(root / "sub" / ".gitattributes", "*.txt -filter\n"); }},
      {"no file", [](const fs::path&) {}},
  };
  RepoHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainRotRepo repo;
    c.name_driver(repo.root());
    Twin twin(repo.root());
    git_in(twin.root(), {"add", "plain.txt", "sub/s.txt"});
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    const Json staged = host.call("stage_files", {{"paths", {"plain.txt", "sub/s.txt"}}}, repo.root());
    ASSERT_TRUE(staged.contains("ok")) << staged.dump();
    EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s"}), git_in(twin.root(), {"ls-files", "-s"}));
  }
}

// An attributes file naming the driver, written between two commands, is read by the second,
// though the first read the folder without it.
TEST(FilterDrivers, AnAttributesFileWrittenAfterACommandIsReadByTheNext) {
  PlainRotRepo repo;
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  ASSERT_TRUE(host.call("stage_files", {{"paths", {"sub/s.txt"}}}, repo.root()).contains("ok"));
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "blob", ":sub/s.txt"}), "Hello edited secret");
  write_file(repo.root() / "sub" / ".gitattributes", "*.txt filter=rot\n");
  write_file(repo.root() / "sub" / "s.txt", "Hello again\n");
  ASSERT_TRUE(host.call("stage_files", {{"paths", {"sub/s.txt"}}}, repo.root()).contains("ok"));
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "blob", ":sub/s.txt"}), "Uryyb ntnva");
}

// A checkout that brings the attributes file naming the driver writes the files it brings with
// it through the driver, as git's does, and the next stage cleans them.
TEST(FilterDrivers, ACheckoutBringingTheAttributesWritesThroughTheDriver) {
  PlainRotRepo repo;
  const fs::path& root = repo.root();
  git_in(root, {"checkout", "-q", "--", "."});
  git_in(root, {"checkout", "-q", "-b", "other"});
  write_file(root / "sub" / ".gitattributes", "*.txt filter=rot\n");
  write_file(root / "sub" / "s.txt", "Other secret\n");
  write_file(root / "sub" / "n.txt", "New secret\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "Driven"});
  git_in(root, {"checkout", "-q", "main"});
  Twin twin(root);
  git_in(twin.root(), {"checkout", "-q", "other"});
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json answer = host.call("checkout_branch", {{"branchName", "other"}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_text(root / "sub" / "n.txt"), "New secret\n");
  EXPECT_EQ(git_view(root), git_view(twin.root()));
}

}  // namespace filter_drivers
}  // namespace tolv
