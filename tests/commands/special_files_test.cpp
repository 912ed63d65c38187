// A FIFO, socket or device in the working tree or in `.git` never holds a command: every
// path-taking command on one answers within a moment (refusing it with its name, as git does, or
// doing what git does), and the next command on the same repository answers right after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::read_text;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// A wait on a FIFO never ends: an answer at all within this shows none, on a machine however busy.
constexpr auto kPromptly = 120s;

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

// A host beside `repo`, holding `file`, and `other`, holding "o.txt"; neither open yet.
struct HostAndTwoRepos {
  RepoHost host;
  TempRepo repo;
  TempRepo other;

  explicit HostAndTwoRepos(const char* file) {
    repo.commit_file(file, "a\n", "first");
    other.commit_file("o.txt", "o\n", "first");
  }
};

// A host with `repo` open and `other` beside it; "sub/.gitignore" in `repo` is a FIFO, a file
// nothing refuses up front, so reads of it get stuck.
struct StuckIgnoreFile {
  RepoHost host;
  TempRepo repo;
  TempRepo other;
  fs::path fifo = repo.root() / "sub/.gitignore";

  StuckIgnoreFile() {
    repo.commit_file("sub/a.txt", "a\n", "first");
    other.commit_file("o.txt", "o\n", "first");
    EXPECT_TRUE(host.open(repo.root()).contains("ok"));
    make_fifo(fifo);
  }
};

// A tracked "tracked.txt" (its hunk taken while it was an ordinary edited file) turned into a
// FIFO, an untracked FIFO "pipe", and a link "link" to it.
struct SpecialTree {
  TempRepo repo;
  Json hunk;

  explicit SpecialTree(RepoHost& host) {
    const fs::path& root = repo.root();
    repo.commit_file("tracked.txt", "one\ntwo\n", "tracked");
    EXPECT_TRUE(host.open(root).contains("ok"));
    write_file(root / "tracked.txt", "one\ntwo\nthree\n");
    hunk = host.call("get_working_diff", {{"staged", false}, {"path", "tracked.txt"}}, root)["ok"][0]["hunks"][0];
    fs::remove(root / "tracked.txt");
    make_fifo(root / "tracked.txt");
    make_fifo(root / "pipe");
    fs::create_symlink("pipe", root / "link");
  }
};

// Sends `command`, then get_status right behind it: both answer promptly. The command's answer.
Json answered_promptly(RepoHost& host, const fs::path& root, const std::string& command, Json args) {
  args["expectedRepo"] = root.string();
  const auto started = std::chrono::steady_clock::now();
  const int sent = host.client().send(command, args);
  const int status = host.client().send("get_status", {{"expectedRepo", root.string()}});
  Json answer = host.client().await(sent, kPromptly);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly) << command;
  EXPECT_TRUE(host.client().await(status, kPromptly).contains("ok")) << command;
  return answer;
}

struct Case {
  const char* name;
  const char* command;
  std::function<Json(const SpecialTree&)> args;
  const char* error;  // a part of the error, or null when the command succeeds
};

TEST(SpecialFiles, EveryPathTakingCommandAnswersPromptlyBesideAFifo) {
  const std::vector<Case> cases{
      {"stage a tracked path that became a FIFO", "stage_files",
       [](const SpecialTree&) { return Json{{"paths", {"tracked.txt"}}}; },
       "'tracked.txt' is a FIFO: can only add regular files, symbolic links or git-directories"},
      {"stage an untracked FIFO", "stage_files", [](const SpecialTree&) { return Json{{"paths", {"pipe"}}}; },
       "'pipe' is a FIFO"},
      {"stage a link to a FIFO (a link, as git stages it)", "stage_files",
       [](const SpecialTree&) { return Json{{"paths", {"link"}}}; }, nullptr},
      {"stage a hunk", "stage_hunk",
       [](const SpecialTree& tree) { return Json{{"path", "tracked.txt"}, {"hunk", tree.hunk}, {"isStaged", false}}; },
       "is a FIFO, not a regular file"},
      {"stage lines", "stage_lines",
       [](const SpecialTree& tree) {
         return Json{{"path", "tracked.txt"}, {"hunk", tree.hunk}, {"lineIndices", {2}}, {"isStaged", false}};
       },
       "is a FIFO, not a regular file"},
      {"discard a hunk", "discard_hunk",
       [](const SpecialTree& tree) { return Json{{"path", "tracked.txt"}, {"hunk", tree.hunk}}; },
       "only supported for regular files"},
      {"discard lines", "discard_lines",
       [](const SpecialTree& tree) { return Json{{"path", "tracked.txt"}, {"hunk", tree.hunk}, {"lineIndices", {2}}}; },
       "only supported for regular files"},
      {"read a FIFO", "read_file", [](const SpecialTree&) { return Json{{"path", "pipe"}}; },
       "'pipe' is a FIFO, not a regular file"},
      {"read a tracked FIFO", "read_file", [](const SpecialTree&) { return Json{{"path", "tracked.txt"}}; },
       "'tracked.txt' is a FIFO, not a regular file"},
      {"read a link to a FIFO", "read_file", [](const SpecialTree&) { return Json{{"path", "link"}}; },
       "'link' is a FIFO, not a regular file"},
      {"write over a FIFO", "write_file", [](const SpecialTree&) { return Json{{"path", "pipe"}, {"content", "x"}}; },
       "Refusing to overwrite 'pipe': it is a FIFO"},
      {"stash", "stash_push",
       [](const SpecialTree&) { return Json{{"includeUntracked", true}, {"includeIgnored", false}}; },
       "'tracked.txt' is a FIFO: unsupported file type"},
      {"working diff", "get_working_diff", [](const SpecialTree&) { return Json{{"staged", false}}; }, nullptr},
      {"working diff of the path", "get_working_diff",
       [](const SpecialTree&) { return Json{{"staged", false}, {"path", "tracked.txt"}}; }, nullptr},
      {"search", "search_files",
       [](const SpecialTree&) {
         return Json{{"query", "one"}, {"caseSensitive", false}, {"includeIgnored", true}};
       },
       nullptr},
      {"project analysis", "analyze_project", [](const SpecialTree&) { return Json::object(); }, nullptr},
      {"list the folder", "list_files", [](const SpecialTree&) { return Json{{"directory", ""}}; }, nullptr},
  };
  RepoHost host;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    SpecialTree tree(host);
    const Json answer = answered_promptly(host, tree.repo.root(), one.command, one.args(tree));
    if (one.error == nullptr) {
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    } else {
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      EXPECT_NE(answer["error"].get<std::string>().find(one.error), std::string::npos) << answer["error"];
    }
  }
}

// Discarding puts the tracked file back in the FIFO's place and removes an untracked FIFO, as
// `git restore` and `git clean` do; the index never takes a FIFO.
TEST(SpecialFiles, DiscardReplacesAFifoAsGitRestoreDoes) {
  RepoHost host;
  SpecialTree tree(host);
  const fs::path& root = tree.repo.root();
  const Json answer = answered_promptly(host, root, "discard_changes", {{"paths", {"tracked.txt", "pipe"}}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_text(root / "tracked.txt"), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "pipe")));
  EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "?? link");
}

// A checkout that is to write "f" where the working tree holds a FIFO: the tracked "f" of main
// turned into one, or an untracked one where the branch "other" adds the file.
struct FifoInTheWay {
  const char* name;
  bool tracked;
  const char* command;
  const char* error;  // a part of the error, or null when the FIFO is replaced by the file
  bool main_moves_on = false;  // main has a commit of its own after "other" branched off
};

// reset --hard replaces the FIFO, as git does; switching to a branch or a commit, or merging,
// refuses, as git does, and leaves it. Nothing waits on the FIFO, and the repository's next
// command answers.
TEST(SpecialFiles, CheckoutsOverAFifoAnswerAsGitDoes) {
  const std::vector<FifoInTheWay> cases{
      {"switch over a changed tracked file", true, "checkout_branch", "conflict prevents checkout"},
      {"switch over an untracked FIFO", false, "checkout_branch",
       "'f' is a FIFO where the checkout would write a file; move or remove it first"},
      {"commit checkout over a changed tracked file", true, "checkout_commit", "conflict prevents checkout"},
      {"commit checkout over an untracked FIFO", false, "checkout_commit", "'f' is a FIFO where the checkout"},
      {"reset --hard over a tracked file", true, "reset", nullptr},
      {"reset --hard over an untracked FIFO", false, "reset", nullptr},
      {"fast-forward merge over an untracked FIFO", false, "merge_branch", "'f' is a FIFO where the checkout"},
      {"merge over an untracked FIFO", false, "merge_branch", "'f' is a FIFO where the checkout", true},
  };
  RepoHost host;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    // The merge commit needs an identity, asked for before the merge writes anything.
    git_in(root, {"config", "user.name", "Repo Committer"});
    git_in(root, {"config", "user.email", "committer@example.invalid"});
    if (one.tracked) repo.commit_file("f", "one\n", "f");
    git_in(root, {"checkout", "-q", "-b", "other"});
    const std::string other = repo.commit_file("f", "two\n", "other f");
    git_in(root, {"checkout", "-q", "-"});
    if (one.main_moves_on) repo.commit_file("g", "g\n", "main's own");
    const std::string before = repo.head();
    fs::remove(root / "f");
    make_fifo(root / "f");
    ASSERT_TRUE(host.open(root).contains("ok"));

    Json args;
    if (std::string(one.command) == "checkout_branch") args = {{"branchName", "other"}};
    if (std::string(one.command) == "checkout_commit") args = {{"hash", other}};
    if (std::string(one.command) == "reset") args = {{"commit", other}, {"mode", "hard"}};
    if (std::string(one.command) == "merge_branch") args = {{"branchName", "other"}};
    const Json answer = answered_promptly(host, root, one.command, args);
    if (one.error == nullptr) {
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
      EXPECT_EQ(read_text(root / "f"), git_in(root, {"show", other + ":f"}) + "\n");
      EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "");
      EXPECT_EQ(repo.head(), other);
    } else {
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      EXPECT_NE(answer["error"].get<std::string>().find(one.error), std::string::npos) << answer["error"];
      EXPECT_EQ(fs::symlink_status(root / "f").type(), fs::file_type::fifo);
      EXPECT_EQ(repo.head(), before);
      EXPECT_FALSE(fs::exists(root / ".git/MERGE_HEAD"));
      const bool merging = std::string(one.command) == "merge_branch";
      EXPECT_FALSE(git_try(root, merging ? std::vector<std::string>{"merge", "-q", "other"}
                                         : std::vector<std::string>{"checkout", "-q", "--detach", other}))
          << "git refuses as well";
    }
  }
}

// "Discard all and abort" of a merge stopped on a conflict puts a tracked file back where a FIFO
// stands, as `git reset --hard` does.
TEST(SpecialFiles, DiscardAllAndAbortReplacesAFifo) {
  RepoHost host;
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("c.txt", "base\n", "base");
  repo.commit_file("f", "kept\n", "f");
  git_in(root, {"checkout", "-q", "-b", "other"});
  repo.commit_file("c.txt", "theirs\n", "theirs");
  git_in(root, {"checkout", "-q", "-"});
  const std::string head = repo.commit_file("c.txt", "ours\n", "ours");
  ASSERT_FALSE(git_try(root, {"merge", "-q", "other"}));
  fs::remove(root / "f");
  make_fifo(root / "f");
  ASSERT_TRUE(host.open(root).contains("ok"));

  const Json answer = answered_promptly(host, root, "abort_conflict_operation", {{"discardAll", true}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_text(root / "f"), "kept\n");
  EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "");
  EXPECT_EQ(repo.head(), head);
}

// A character device node (made with mknod, as root may) is refused as git refuses it, never
// staged as an empty file; a socket likewise.
TEST(SpecialFiles, StagingRefusesDevicesAndSockets) {
  RepoHost host;
  TempRepo repo;
  const fs::path& root = repo.root();
  ASSERT_TRUE(host.open(root).contains("ok"));
  const fs::path device = root / "device";
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const Json staged = answered_promptly(host, root, "stage_files", {{"paths", {"device"}}});
  ASSERT_TRUE(staged.contains("error")) << staged.dump();
  EXPECT_EQ(staged["error"], "'device' is a character device: can only add regular files, symbolic links or git-directories");
  const Json socket_staged = answered_promptly(host, root, "stage_files", {{"paths", {"sock"}}});
  ASSERT_TRUE(socket_staged.contains("error")) << socket_staged.dump();
  EXPECT_NE(socket_staged["error"].get<std::string>().find("'sock' is a socket"), std::string::npos);
  EXPECT_EQ(git_in(root, {"ls-files"}), "README.md");
  const Json read = answered_promptly(host, root, "read_file", {{"path", "device"}});
  EXPECT_EQ(read["error"], "Failed to read file: 'device' is a character device, not a regular file");
  ::close(listener);
}

// A FIFO where git keeps its commit-graph file: the graph answers from the objects at once, and
// so does the next command.
TEST(SpecialFiles, AFifoCommitGraphFileHoldsNothing) {
  RepoHost host;
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a", "second");
  fs::create_directories(root / ".git/objects/info");
  make_fifo(root / ".git/objects/info/commit-graph");
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json graph = answered_promptly(host, root, "get_commit_graph", {{"limit", 10}});
  ASSERT_TRUE(graph.contains("ok")) << graph.dump();
  ASSERT_EQ(graph["ok"].size(), 2u);
  EXPECT_EQ(graph["ok"][0]["hash"], git_in(root, {"rev-parse", "HEAD"}));
}

// Whether one of the threads of process `pid` waits in the open of a FIFO for a writer.
bool waits_on_fifo_open(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (std::getline(wchan, where) && where == "wait_for_partner") return true;
  }
  return false;
}

// Waits until a thread of the host waits in the open of a FIFO, for `limit` at most.
bool reaches_fifo(testing::CommandHostClient& client, std::chrono::seconds limit = 30s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!waits_on_fifo_open(client.pid()) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  return waits_on_fifo_open(client.pid());
}

// A FIFO (or a link to one) at a place libgit2 reads by itself: reading and writing commands
// answer at once with the refusal naming it, no thread is left waiting in its open, and once the
// FIFO is gone the next writer on the repository goes through.
TEST(SpecialFiles, AFifoWhereLibgit2ReadsIsRefusedBeforeItOpensIt) {
  struct Place {
    const char* path;
    const char* link_to_fifo = nullptr;  // the place is a link to this FIFO
  };
  const std::vector<Place> places{
      {".gitignore"},      {".gitattributes"},        {".gitmodules"},     {".mailmap"},
      {".git/info/exclude"}, {".git/info/attributes"}, {".git/config"},    {".git/index"},
      {".git/packed-refs"}, {".git/HEAD"},             {".gitignore", "pipe"},
  };
  RepoHost host;
  auto& client = host.client();
  for (const Place& place : places) {
    SCOPED_TRACE(std::string(place.path) + (place.link_to_fifo ? " (link)" : ""));
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file("a.txt", "a\n", "first");
    ASSERT_TRUE(host.open(root).contains("ok"));
    write_file(root / "a.txt", "changed\n");
    const fs::path target = root / place.path;
    const std::optional<std::string> kept = fs::is_regular_file(target) ? std::optional(read_text(target)) : std::nullopt;
    fs::create_directories(target.parent_path());
    fs::remove(target);
    if (place.link_to_fifo != nullptr) {
      make_fifo(root / place.link_to_fifo);
      fs::create_symlink(place.link_to_fifo, target);
    } else {
      make_fifo(target);
    }

    const std::string refusal = "'" + std::string(place.path) + "' is a FIFO, not a regular file";
    const auto started = std::chrono::steady_clock::now();
    std::vector<int> sent;
    for (const char* command : {"get_status", "stage_files", "get_branches", "commit"}) {
      sent.push_back(client.send(command, {{"paths", {"a.txt"}}, {"message", "m"}, {"expectedRepo", root.string()}}));
    }
    for (const int id : sent) {
      const Json answer = client.await(id, kPromptly);
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      EXPECT_EQ(answer["error"], refusal);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    EXPECT_FALSE(waits_on_fifo_open(client.pid()));

    fs::remove(target);
    if (kept) write_file(target, *kept);
    EXPECT_TRUE(host.call("stage_files", {{"paths", {"a.txt"}}}, root).contains("ok"));
    EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "a.txt");
  }
}

// A read stuck where libgit2 opens a FIFO not checked before reading (here a nested `.gitignore`
// or `.gitattributes`) holds no lock: another project opens, and its reads and file commands answer.
TEST(SpecialFiles, AnotherProjectOpensWhileACommandWaitsOnAFifoItsLibraryOpened) {
  struct Stuck {
    const char* command;
    const char* fifo;
  };
  for (const Stuck stuck_on :
       {Stuck{"get_status", "sub/.gitignore"}, Stuck{"get_working_diff", "sub/.gitattributes"}}) {
    SCOPED_TRACE(stuck_on.command);
    HostAndTwoRepos repos("sub/a.txt");
    auto& [host, repo, other] = repos;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    const fs::path fifo = repo.root() / stuck_on.fifo;
    make_fifo(fifo);
    write_file(repo.root() / "sub/a.txt", "changed\n");

    auto& client = host.client();
    const int stuck = client.send(stuck_on.command, {{"staged", false},
                                                     {"path", "sub/a.txt"},
                                                     {"expectedRepo", repo.root().string()}});
    ASSERT_TRUE(reaches_fifo(client, 120s)) << "the command never reached the FIFO";

    const int opened = client.send("initialize_project", {{"path", other.root().string()}});
    EXPECT_TRUE(client.await(opened, 300s).contains("ok"));
    for (const char* command : {"get_status", "get_branches", "read_file", "write_file", "stage_files"}) {
      const int sent = client.send(command, {{"path", "o.txt"},
                                             {"paths", {"o.txt"}},
                                             {"content", "new\n"},
                                             {"expectedRepo", other.root().string()}});
      const Json answer = client.await(sent, 300s);
      EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    }

    // Lets the stuck read end: a writer opens the FIFO and leaves at once.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    if (writer >= 0) ::close(writer);
    client.await(stuck, 120s);
  }
}

// A FIFO (or a link to one) as a nested `.gitignore` or `.gitattributes`, which libgit2 reads as a
// writer walks the folders it touches, or as a reference, reflog or operation state file of the
// Git directory, which a writer reads or appends to: every writer answers at once refusing it, no thread waits
// in its open, and the host quits at once after them; a FIFO of another name, or inside a nested
// repository, refuses nothing, and once the FIFO is gone the writers go through.
TEST(SpecialFiles, WritersAreRefusedOnANestedRuleFileThatIsAFifo) {
  struct Writer {
    const char* command;
    Json args;
  };
  const std::vector<Writer> writers{
      {"stage_files", {{"paths", {"sub/deep/a.txt"}}}},
      {"stash_push", {{"includeUntracked", true}, {"includeIgnored", false}}},
      {"checkout_branch", {{"branchName", "other"}}},
      {"reset", {{"commit", "HEAD"}, {"mode", "hard"}}},
      {"merge_branch", {{"branchName", "other"}}},
      {"discard_changes", {{"paths", {"sub/deep/a.txt"}}}},
  };
  struct Place {
    const char* path;
    bool link = false;
  };
  for (const Place place : {Place{"sub/deep/.gitattributes"}, Place{"sub/.gitignore"}, Place{"sub/.gitignore", true},
                            Place{".git/logs/HEAD"}, Place{".git/logs/refs/heads/other"}, Place{".git/refs/heads/other"},
                            Place{".git/ORIG_HEAD"}}) {
    SCOPED_TRACE(std::string(place.path) + (place.link ? " (link)" : ""));
    RepoHost host;
    auto& client = host.client();
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file("sub/deep/a.txt", "a\n", "first");
    git_in(root, {"checkout", "-q", "-b", "other"});
    repo.commit_file("b.txt", "b\n", "other");
    git_in(root, {"checkout", "-q", "main"});
    write_file(root / "sub/deep/a.txt", "changed\n");
    ASSERT_TRUE(host.open(root).contains("ok"));
    fs::remove(root / place.path);
    if (place.link) {
      make_fifo(root / "pipe");
      fs::create_symlink("../pipe", root / place.path);
    } else {
      make_fifo(root / place.path);
    }

    auto answered = [&](const char* command, Json args) {
      args["expectedRepo"] = root.string();
      return client.await(client.send(command, args), kPromptly);
    };
    const std::string refusal = "'" + std::string(place.path) + "' is a FIFO, not a regular file";
    for (const Writer& writer : writers) {
      const Json answer = answered(writer.command, writer.args);
      EXPECT_EQ(answer.value("error", ""), refusal) << writer.command << ": " << answer.dump();
    }
    EXPECT_FALSE(waits_on_fifo_open(client.pid()));
    // Nothing was written (git's own status would wait on the FIFO too).
    EXPECT_EQ(git_in(root, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(git_in(root, {"stash", "list"}), "");
    EXPECT_EQ(read_text(root / "sub/deep/a.txt"), "changed\n");

    // Not a rule file, or one of a nested repository: nothing is refused.
    fs::remove(root / place.path);
    if (std::string_view(place.path).starts_with(".git/")) git_in(root, {"branch", "-f", "other", "main"});
    make_fifo(root / "sub/deep/data.fifo");
    git_in(root, {"init", "-q", "sub/nested"});
    make_fifo(root / "sub/nested/.gitattributes");
    EXPECT_TRUE(answered("stage_files", {{"paths", {"sub/deep/a.txt"}}}).contains("ok"));
    EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "sub/deep/a.txt");

    fs::remove(root / "sub/deep/data.fifo");
    fs::remove(root / place.path);
    make_fifo(root / place.path);
    client.send("checkout_branch", {{"branchName", "other"}, {"expectedRepo", root.string()}});
    const auto asked = std::chrono::steady_clock::now();
    client.close_input();
    EXPECT_EQ(client.wait_exit(kPromptly), 0) << "quitting waited on the FIFO";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kPromptly);
  }
}

// Lets every read of `fifo` go on, now and later: a writer opens it, an empty file takes its
// place, and the writer leaves.
void release_fifo(const fs::path& fifo) {
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  fs::remove(fifo);
  write_file(fifo, "");
  if (writer >= 0) ::close(writer);
}

// A FIFO that `core.attributesFile` or `core.excludesFile` names (in the repository's config, as
// "~/" from the home folder, or in a file a "%(prefix)/" include names beside the config, where
// libgit2 1.5 opens it): the working diff, staging and status answer at once naming it, and
// staging goes through once it is gone.
TEST(SpecialFiles, TheUserFilesTheConfigNamesAreRefusedWhenTheyAreFifos) {
  struct Case {
    const char* name;
    std::string config;                // appended to .git/config; "{root}" stands for the repository
    const char* fifo;                  // relative to the repository, or to the home folder after "~/"
    const char* include = nullptr;     // written at this place (relative to the repository) first
  };
  const std::vector<Case> cases{
      {"attributes file", "[core]\n\tattributesFile = {root}/attrs\n", "attrs"},
      {"excludes file", "[core]\n\texcludesFile = {root}/excludes\n", "excludes"},
      {"attributes file from the home folder", "[core]\n\tattributesFile = ~/attrs\n", "~/attrs"},
      {"named in a %(prefix) include", "[include]\n\tpath = %(prefix)/inc.cfg\n", "excluded",
       ".git/%(prefix)/inc.cfg"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    RepoHost host;
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file("a.txt", "a\n", "first");
    ASSERT_TRUE(host.open(root).contains("ok"));
    write_file(root / "a.txt", "changed\n");
    std::string config = one.config;
    if (const std::size_t at = config.find("{root}"); at != std::string::npos) config.replace(at, 6, root.string());
    if (one.include != nullptr) {
      fs::create_directories((root / one.include).parent_path());
      write_file(root / one.include, "[core]\n\texcludesFile = " + (root / one.fifo).string() + "\n");
    }
    std::ofstream(root / ".git/config", std::ios::app) << config;
    const std::string_view named = one.fifo;
    const fs::path fifo = named.starts_with("~/") ? host.home() / named.substr(2) : root / named;
    make_fifo(fifo);
    const std::string shown = named.starts_with("~/") ? fifo.string() : std::string(named);
    auto& client = host.client();
    for (const char* command : {"get_working_diff", "stage_files", "get_status"}) {
      const Json args{{"staged", false}, {"path", "a.txt"}, {"paths", {"a.txt"}}, {"expectedRepo", root.string()}};
      const Json answer = client.await(client.send(command, args), kPromptly);
      EXPECT_EQ(answer.value("error", ""), "'" + shown + "' is a FIFO, not a regular file") << command;
    }
    release_fifo(fifo);
    EXPECT_TRUE(host.call("stage_files", {{"paths", {"a.txt"}}}, root).contains("ok"));
  }
}

// A FIFO where opening a repository reads (its config, packed references, alternates, or a config
// file its config includes, at once or on a condition, directly or through another include): the
// open is refused naming it, and another repository opens and answers meanwhile.
TEST(SpecialFiles, OpeningARepositoryRefusesAFifoItReadsAndHoldsUpNoOtherOpen) {
  struct Case {
    const char* name;
    const char* fifo;
    std::string config;  // added to .git/config
    const char* regular_include = nullptr;  // a regular file holding `[include] path = <fifo>`
  };
  const std::vector<Case> cases{
      {"config", ".git/config", ""},
      {"packed references", ".git/packed-refs", ""},
      {"alternates", ".git/objects/info/alternates", ""},
      {"an include", ".git/extra.cfg", "[include]\n\tpath = extra.cfg\n"},
      {"a conditional include", "cond.cfg", "[includeIf \"onbranch:main\"]\n\tpath = \"../cond.cfg\"\n"},
      {"an include of an include", ".git/second.cfg", "[Include]path=first.cfg ; a comment\n", ".git/first.cfg"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    HostAndTwoRepos repos("a.txt");
    auto& [host, hostile, other] = repos;
    const fs::path& root = hostile.root();
    git_in(root, {"pack-refs", "--all"});
    if (!one.config.empty()) std::ofstream(root / ".git/config", std::ios::app) << one.config;
    if (one.regular_include) write_file(root / one.regular_include, "[include]\n\tpath = second.cfg\n");
    const fs::path fifo = root / one.fifo;
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    make_fifo(fifo);

    auto& client = host.client();
    const int hostile_open = client.send("initialize_project", {{"path", root.string()}});
    const int other_open = client.send("initialize_project", {{"path", other.root().string()}});
    Json opened = client.await(other_open, 120s);
    // Both run at once: the other one may have drawn its ticket first and been superseded.
    if (opened.value("error", "") == "Repository switch superseded by a newer request") opened = host.open(other.root());
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_TRUE(host.call("get_status", Json::object(), other.root()).contains("ok"));
    // Refused, or superseded by the open behind it.
    const Json first = client.await(hostile_open, 120s);
    EXPECT_TRUE(first.contains("error")) << first.dump();
    const auto started = std::chrono::steady_clock::now();
    const Json refused = host.open(root);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    EXPECT_EQ(refused.value("error", ""), "'" + std::string(one.fifo) + "' is a FIFO, not a regular file")
        << refused.dump();
    EXPECT_TRUE(host.call("get_status", Json::object(), other.root()).contains("ok")) << "the other stays open";
    release_fifo(fifo);
  }
}

// An include of a FIFO added to the open repository's config: its commands are refused at once,
// a switch away answers, the switch back is refused naming it, and the next switch goes through.
TEST(SpecialFiles, AFifoIncludeAddedToAnOpenRepositoryIsRefusedEverywhere) {
  HostAndTwoRepos repos("a.txt");
  auto& [host, repo, other] = repos;
  const fs::path& root = repo.root();
  ASSERT_TRUE(host.open(root).contains("ok"));
  make_fifo(root / "pipe.cfg");
  std::ofstream(root / ".git/config", std::ios::app) << "[includeIf \"gitdir:/nowhere/\"]\n\tpath = ../pipe.cfg\n";

  const std::string refusal = "'pipe.cfg' is a FIFO, not a regular file";
  for (const char* command : {"get_status", "get_branches", "search_files"}) {
    const Json refused = host.call(command, {{"query", "a"}, {"caseSensitive", false}, {"includeIgnored", false}}, root);
    EXPECT_EQ(refused.value("error", ""), refusal) << command << ": " << refused.dump();
  }
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  EXPECT_EQ(host.open(root).value("error", ""), refusal);
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  EXPECT_TRUE(host.call("get_status", Json::object(), other.root()).contains("ok"));
  release_fifo(root / "pipe.cfg");
}

// search_files refuses a FIFO where its ignore rules come from, as status does; one stuck where it
// is not checked (a nested `.gitignore`) holds no lock: the repository's other commands, a switch
// and the other repository's commands answer meanwhile.
TEST(SpecialFiles, SearchRefusesAFifoItsIgnoreRulesComeFromAndHoldsNoLockWhenStuck) {
  const Json search{{"query", "a"}, {"caseSensitive", false}, {"includeIgnored", false}};
  for (const char* place : {".gitignore", ".git/info/exclude"}) {
    SCOPED_TRACE(place);
    RepoHost host;
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    fs::create_directories((repo.root() / place).parent_path());
    fs::remove(repo.root() / place);
    make_fifo(repo.root() / place);
    const auto started = std::chrono::steady_clock::now();
    const Json refused = host.call("search_files", search, repo.root());
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    EXPECT_EQ(refused.value("error", ""), "'" + std::string(place) + "' is a FIFO, not a regular file");
    release_fifo(repo.root() / place);
  }

  StuckIgnoreFile stuck_file;
  auto& [host, repo, other, fifo] = stuck_file;
  auto& client = host.client();
  Json args = search;
  args["expectedRepo"] = repo.root().string();
  const int stuck = client.send("search_files", args);
  ASSERT_TRUE(reaches_fifo(client)) << "the search never reached the FIFO";

  EXPECT_TRUE(host.call("get_branches", Json::object(), repo.root()).contains("ok"));
  EXPECT_TRUE(host.call("read_file", {{"path", "sub/a.txt"}}, repo.root()).contains("ok"));
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  EXPECT_TRUE(host.call("get_status", Json::object(), other.root()).contains("ok"));
  EXPECT_TRUE(host.call("search_files", search, other.root()).contains("ok"));
  release_fifo(fifo);
  client.await(stuck, 120s);
}

// 600 identical reads asked while one waits on a FIFO take no thread of their own: commands that
// need no stuck file (one with no repository, a switch, the other repository's) still answer, and
// once the FIFO lets the read go every request is answered.
TEST(SpecialFiles, StuckReadsOfOneRepositoryLeaveTheHostAnswering) {
  StuckIgnoreFile stuck_file;
  auto& [host, repo, other, fifo] = stuck_file;
  write_file(repo.root() / "sub/b.txt", "new\n");
  auto& client = host.client();
  constexpr int kStuck = 600;
  std::vector<int> sent;
  for (int i = 0; i < kStuck; ++i) sent.push_back(client.send("get_status", {{"expectedRepo", repo.root().string()}}));
  ASSERT_TRUE(reaches_fifo(client)) << "no read reached the FIFO";

  const Json providers = client.await(client.send("get_auth_providers"), 120s);
  EXPECT_TRUE(providers.contains("ok")) << providers.dump();
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  EXPECT_TRUE(host.call("get_status", Json::object(), other.root()).contains("ok"));

  release_fifo(fifo);
  // A read that had not yet reached the repository when the other one opened is cancelled.
  const std::set<std::string> expected_errors{"Operation cancelled because the active repository changed"};
  for (const int id : sent) {
    const Json answer = client.await(id, 60s);
    if (!answer.contains("ok")) EXPECT_TRUE(expected_errors.contains(answer.value("error", ""))) << answer.dump();
  }
}

// How many of the host's threads wait in the open of a FIFO.
int fifo_waiters(pid_t pid) {
  int waiting = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (std::getline(wchan, where) && where == "wait_for_partner") ++waiting;
  }
  return waiting;
}

// Waits until at least `at_least` threads of the host wait on a FIFO (20 s at most), then half a
// second more for any others on their way; the number waiting then, which the caller checks.
int settled_fifo_waiters(testing::CommandHostClient& client, int at_least) {
  static_cast<void>(testing::wait_until([&] { return fifo_waiters(client.pid()) >= at_least; },
                                        std::to_string(at_least) + " threads wait on a FIFO", 120s));
  std::this_thread::sleep_for(500ms);
  return fifo_waiters(client.pid());
}

// Waits for the watcher's report of a change to `name` (and lets the reports before it pass).
bool watcher_reported(testing::CommandHostClient& client, const std::string& name) {
  const bool seen = client
                        .wait_event("file-changes", [&](const Json& batch) { return batch.dump().find(name) != std::string::npos; },
                                    120s)
                        .has_value();
  client.events_during("file-changes", 700ms);
  return seen;
}

// Identical reads asked while one of them waits on a FIFO (a nested `.gitignore` for the status,
// a nested `.gitattributes` for a file's diff) share that one run: no more threads wait, the
// repository's other commands answer, a write between two reads makes the later one run anew,
// and once the FIFO is removed the read asked after the watcher's report answers.
TEST(SpecialFiles, IdenticalReadsStuckOnAFifoShareOneRun) {
  struct Case {
    const char* command;
    const char* fifo;
  };
  for (const Case one : {Case{"get_status", "sub/.gitignore"}, Case{"get_working_diff", "sub/.gitattributes"}}) {
    SCOPED_TRACE(one.command);
    RepoHost host;
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file("sub/a.txt", "a\n", "first");
    repo.commit_file("b.txt", "b\n", "second");
    ASSERT_TRUE(host.open(root).contains("ok"));
    auto& client = host.client();
    write_file(root / "sub/a.txt", "changed\n");
    make_fifo(root / one.fifo);
    ASSERT_TRUE(watcher_reported(client, fs::path(one.fifo).filename().string()));

    const Json args{{"staged", false}, {"path", "sub/a.txt"}, {"expectedRepo", root.string()}};
    std::vector<int> sent{client.send(one.command, args)};
    const int one_run = settled_fifo_waiters(client, 1);
    ASSERT_GE(one_run, 1) << "the read never reached the FIFO";
    for (int i = 0; i < 199; ++i) sent.push_back(client.send(one.command, args));
    // Answered after all 200 were taken in.
    EXPECT_TRUE(host.call("get_branches", Json::object(), root).contains("ok"));
    EXPECT_EQ(settled_fifo_waiters(client, one_run), one_run) << "identical reads each took a thread";
    for (const char* other : {"list_remotes", "stash_list", "get_reflog"}) {
      const Json answer = client.await(client.send(other, {{"expectedRepo", root.string()}}), kPromptly);
      EXPECT_TRUE(answer.contains("ok")) << other << ": " << answer.dump();
    }

    // (Writers of the repository refuse the FIFO; the file service's write goes through.)
    EXPECT_TRUE(host.call("write_file", {{"path", "b.txt"}, {"content", "changed\n"}}, root).contains("ok"));
    client.send(one.command, args);
    EXPECT_GT(settled_fifo_waiters(client, one_run + 1), one_run) << "a read asked after a write joined one begun before";

    watcher_reported(client, "b.txt");
    fs::remove(root / one.fifo);
    ASSERT_TRUE(watcher_reported(client, fs::path(one.fifo).filename().string()));
    const Json fresh = client.await(client.send(one.command, args), kPromptly);
    EXPECT_TRUE(fresh.contains("ok")) << fresh.dump();
  }
}

// `count` modified files "sub/f<i>.txt" and a FIFO "sub/.gitattributes": each file's diff waits on it.
void make_distinct_stuck_reads(TempRepo& repo, int count) {
  for (int i = 0; i < count; ++i) write_file(repo.root() / "sub" / ("f" + std::to_string(i) + ".txt"), "a\n");
  git_in(repo.root(), {"add", "-A"});
  git_in(repo.root(), {"commit", "-qm", "files"});
  for (int i = 0; i < count; ++i) write_file(repo.root() / "sub" / ("f" + std::to_string(i) + ".txt"), "b\n");
  make_fifo(repo.root() / "sub/.gitattributes");
}

int send_diff(testing::CommandHostClient& client, const fs::path& root, int file) {
  return client.send("get_working_diff", {{"staged", false},
                                          {"path", "sub/f" + std::to_string(file) + ".txt"},
                                          {"expectedRepo", root.string()}});
}

std::string too_many_on(const fs::path& root) {
  return "Too many commands are still waiting on the files of " + fs::canonical(root).string() +
         "; try again once they answer";
}

// Distinct reads stuck on one FIFO: 128 wait, the others are refused naming the repository; once
// the FIFO lets them go each answers and gives its place back, so 128 fit again.
TEST(SpecialFiles, DistinctStuckReadsAreBoundedAndGiveTheirPlacesBack) {
  RepoHost host;
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a\n", "first");
  make_distinct_stuck_reads(repo, 140);
  ASSERT_TRUE(host.open(root).contains("ok"));
  auto& client = host.client();
  const fs::path fifo = root / "sub/.gitattributes";

  std::vector<int> sent;
  for (int i = 0; i < 140; ++i) sent.push_back(send_diff(client, root, i));
  EXPECT_EQ(settled_fifo_waiters(client, 128), 128);
  std::this_thread::sleep_for(1s);  // the refusals are made meanwhile
  release_fifo(fifo);
  int refused = 0;
  for (const int id : sent) {
    const Json answer = client.await(id, 60s);
    if (answer.contains("ok")) continue;
    EXPECT_EQ(answer.value("error", ""), too_many_on(root));
    ++refused;
  }
  EXPECT_EQ(refused, 12);

  fs::remove(fifo);
  make_fifo(fifo);
  sent.clear();
  for (int i = 0; i < 128; ++i) sent.push_back(send_diff(client, root, i));
  EXPECT_EQ(settled_fifo_waiters(client, 128), 128) << "a read that ended kept its place";
  const Json beyond = client.await(send_diff(client, root, 139), kPromptly);
  EXPECT_EQ(beyond.value("error", ""), too_many_on(root));
  release_fifo(fifo);
  for (const int id : sent) EXPECT_TRUE(client.await(id, 60s).contains("ok"));
}

// Three repositories whose reads are stuck up to the bound of each leave a fourth, clean one
// answering.
TEST(SpecialFiles, StuckRepositoriesLeaveACleanOneAnswering) {
  RepoHost host;
  auto& client = host.client();
  std::vector<std::unique_ptr<TempRepo>> stuck;
  for (int r = 0; r < 3; ++r) {
    stuck.push_back(std::make_unique<TempRepo>());
    TempRepo& repo = *stuck.back();
    repo.commit_file("a.txt", "a\n", "first");
    make_distinct_stuck_reads(repo, 128);
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    for (int i = 0; i < 128; ++i) send_diff(client, repo.root(), i);
    ASSERT_EQ(settled_fifo_waiters(client, 128 * (r + 1)), 128 * (r + 1));
  }
  TempRepo clean;
  clean.commit_file("c.txt", "c\n", "first");
  write_file(clean.root() / "c.txt", "changed\n");
  ASSERT_TRUE(host.open(clean.root()).contains("ok"));
  for (const char* command : {"get_status", "get_branches", "get_working_diff", "stage_files"}) {
    const Json answer =
        client.await(client.send(command, {{"staged", false}, {"path", "c.txt"}, {"paths", {"c.txt"}},
                                           {"expectedRepo", clean.root().string()}}),
                     kPromptly);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
  }
  for (auto& repo : stuck) release_fifo(repo->root() / "sub/.gitattributes");
}

// Closing the host's input ends it at once even while a read waits on a FIFO, in about the time
// an idle host takes to end.
TEST(SpecialFiles, TheHostQuitsWithoutWaitingForAStuckRead) {
  const auto idle_exit = [] {
    RepoHost idle;
    EXPECT_TRUE(idle.client().call("get_auth_providers").contains("ok"));
    const auto asked = std::chrono::steady_clock::now();
    idle.client().close_input();
    EXPECT_EQ(idle.client().wait_exit(30s), 0);
    return std::chrono::steady_clock::now() - asked;
  }();

  StuckIgnoreFile stuck_file;
  auto& [host, repo, other, fifo] = stuck_file;
  auto& client = host.client();
  client.send("get_status", {{"expectedRepo", repo.root().string()}});
  ASSERT_TRUE(reaches_fifo(client)) << "the read never reached the FIFO";
  const auto asked = std::chrono::steady_clock::now();
  client.close_input();
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(2s + idle_exit);
  const std::optional<int> status = client.wait_exit(bound);
  EXPECT_EQ(status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, bound);
  release_fifo(fifo);
}

}  // namespace
}  // namespace tolv
