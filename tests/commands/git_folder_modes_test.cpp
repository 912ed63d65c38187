// What Tolv's writes make in the Git folders has the modes git gives it under
// core.sharedRepository and the umask: each setting and umask is set up twice alike, the writers
// run through the command host on one repository and as `git` on its twin, and every file and
// folder of the Git directory both have (objects and packs by kind) must have the same mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RepoHost;
using testing::write_file;

// The test's umask, and so its host's and its git's, for its scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// The path within the Git directory, loose objects, their folders and packs named by kind.
std::string entry_kind(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  if (parts.empty() || parts[0] != "objects") return relative.string();
  if (parts.size() == 2 && parts[1].size() == 2) return "objects/<fanout>";
  if (parts.size() == 3 && parts[1].size() == 2) return "objects/<loose>";
  if (parts.size() == 3 && parts[1] == "pack" && parts[2].starts_with("pack-")) {
    return "objects/pack/<pack>" + relative.extension().string();
  }
  return relative.string();
}

// Each kind of entry of the Git directory with the modes its entries have.
std::map<std::string, std::set<std::string>> git_dir_modes(const fs::path& root) {
  std::map<std::string, std::set<std::string>> modes;
  const fs::path git_dir = root / ".git";
  for (const auto& entry : fs::recursive_directory_iterator(git_dir)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    modes[entry_kind(entry.path().lexically_relative(git_dir))].insert(text);
  }
  return modes;
}

// A repository under `shared` with a branch to merge and a remote to fetch from, its configuration
// file readable by all as a user may have left it.
void make_repository(const fs::path& root, const std::string& shared, const fs::path& remote) {
  fs::create_directories(root);
  git_in(root, {"init", "-q", "-b", "main"});
  git_in(root, {"config", "user.name", "Tolv Test"});
  git_in(root, {"config", "user.email", "test@example.invalid"});
  git_in(root, {"config", "commit.gpgsign", "false"});
  git_in(root, {"config", "transfer.unpackLimit", "1"});  // a fetch keeps its pack, as libgit2 does
  git_in(root, {"config", "core.sharedRepository", shared});
  git_in(root, {"remote", "add", "up", remote.string()});
  write_file(root / "a.txt", "a\n");
  git_in(root, {"add", "a.txt"});
  git_in(root, {"commit", "-q", "-m", "Base"});
  git_in(root, {"checkout", "-q", "-b", "side"});
  write_file(root / "side.txt", "side\n");
  git_in(root, {"add", "side.txt"});
  git_in(root, {"commit", "-q", "-m", "Side"});
  git_in(root, {"checkout", "-q", "main"});
  fs::permissions(root / ".git" / "config", fs::perms(0644));
}

TEST(GitFolderModes, WritesMakeWhatGitMakesUnderTheSharedSetting) {
  struct Writer {
    const char* name;
    std::string command;
    Json args;
    std::vector<std::string> git;
    const char* change = nullptr;  // a file written before, in both
  };
  const std::vector<Writer> writers = {
      {"stage", "stage_files", {{"paths", {"b.txt"}}}, {"add", "b.txt"}, "b.txt"},
      {"commit", "commit", {{"message", "One"}}, {"commit", "-q", "-m", "One"}},
      {"branch create", "create_branch", {{"branchName", "topic"}}, {"branch", "topic"}},
      {"merge", "merge_branch", {{"branchName", "side"}, {"noFf", true}}, {"merge", "-q", "--no-ff", "--no-edit", "side"}},
      {"fetch from a local remote", "fetch", {{"remoteName", "up"}}, {"fetch", "-q", "up"}},
      {"config set", "set_git_config", {{"key", "tolv.probe"}, {"value", "x"}, {"global", false}},
       {"config", "tolv.probe", "x"}},
      {"stash", "stash_push", {{"message", "wip"}, {"includeUntracked", false}, {"includeIgnored", false}},
       {"stash", "push", "-q", "-m", "wip"}, "a.txt"},
  };
  for (const char* shared : {"group", "0640", "all"}) {
    for (const mode_t mask : {mode_t{077}, mode_t{022}}) {
      SCOPED_TRACE(std::string(shared) + " under umask 0" + std::to_string(mask == 077 ? 77 : 22));
      ScopedUmask umask(mask);
      testing::TempDir dir;
      const fs::path remote = dir.path() / "up";
      fs::create_directories(remote);
      git_in(remote, {"init", "-q", "-b", "main"});
      write_file(remote / "up.txt", "up\n");
      git_in(remote, {"add", "up.txt"});
      git_in(remote, {"-c", "user.name=U", "-c", "user.email=u@example.invalid", "commit", "-q", "-m", "Up"});
      const fs::path ours = dir.path() / "ours";
      const fs::path twin = dir.path() / "twin";
      make_repository(ours, shared, remote);
      make_repository(twin, shared, remote);

      RepoHost host;
      ASSERT_TRUE(host.open(ours).contains("ok"));
      for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        if (writer.change != nullptr) {
          write_file(ours / writer.change, "changed\n");
          write_file(twin / writer.change, "changed\n");
        }
        const Json answer = host.call(writer.command, writer.args, ours);
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        git_in(twin, writer.git);
      }

      const auto made = git_dir_modes(ours);
      const auto expected = git_dir_modes(twin);
      for (const char* kind : {"objects/<fanout>", "objects/<loose>", "objects/pack/<pack>.pack",
                               "objects/pack/<pack>.idx", "refs/heads/topic", "logs/refs/heads/topic", "logs/HEAD",
                               "refs/stash", "index", "config", "refs/remotes/up"}) {
        EXPECT_TRUE(made.contains(kind) && expected.contains(kind)) << kind;
      }
      for (const auto& [kind, modes] : expected) {
        auto found = made.find(kind);
        if (found != made.end()) EXPECT_EQ(found->second, modes) << kind;
      }
    }
  }
}

}  // namespace
}  // namespace tolv
