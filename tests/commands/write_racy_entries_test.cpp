// The index a Tolv write leaves, judged as git judges its racily clean entries: an entry whose
// file changed within the second of the index the write read is smudged (git would trust it once
// the index is dated later); a clean entry is judged through the repository's filters, as git
// hashes it, and left alone; files dated ahead of the clock are each read no more often than
// `git add` reads them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace racy_after_writes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

void set_mtime(const fs::path& file, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Gives `file` the modification time `seconds` and `nanoseconds` past it.
void set_time(const fs::path& file, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

void stage_with_tolv(const fs::path& repo, const std::string& path) {
  RepoHost host;
  ASSERT_TRUE(host.open(repo).contains("ok"));
  const Json done = host.call("stage_files", {{"paths", Json::array({path})}}, repo);
  ASSERT_TRUE(done.contains("ok")) << done.dump();
}

// A copy for git to do the same write in, modification times kept: its files are new ones
// (inodes, change times), which its git is told to overlook, as they are not what the row is about.
fs::path copy_of(const fs::path& repo, const std::string& name) {
  const fs::path to = repo.parent_path() / (repo.filename().string() + "-" + name);
  EXPECT_EQ(std::system(("cp -a '" + repo.string() + "' '" + to.string() + "'").c_str()), 0);
  git_in(to, {"config", "core.checkStat", "minimal"});
  return to;
}

// Adds new.txt in a twin by `git add` and in `repo` by Tolv, then checks in both that the racy
// hidden.txt was smudged and shows modified. Returns the twin and `repo`, for more checks.
std::vector<fs::path> add_beside_git_and_check_hidden_smudged(const fs::path& repo) {
  const fs::path by_git = copy_of(repo, "git");
  git_in(by_git, {"add", "new.txt"});
  stage_with_tolv(repo, "new.txt");
  for (const fs::path& repo_path : {by_git, repo}) {
    SCOPED_TRACE(repo_path.string());
    // Read without refreshing first: what any later git trusts.
    EXPECT_NE(git_in(repo_path, {"ls-files", "--debug", "hidden.txt"}).find("size: 0"), std::string::npos);
    EXPECT_EQ(git_in(repo_path, {"status", "--porcelain", "--", "hidden.txt"}), "M hidden.txt");
  }
  return {by_git, repo};
}

// Counts the opens of the files in the folders of `repo` named, while it lives.
class OpenCount {
 public:
  OpenCount(const fs::path& repo, const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_NONBLOCK)) {
    for (const auto& folder : folders) ::inotify_add_watch(fd_, (repo / folder).c_str(), IN_OPEN);
  }
  ~OpenCount() { ::close(fd_); }
  std::size_t opens() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_ISDIR) == 0 && event->len > 0) ++count_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::size_t count_ = 0;
};

// The classic race: a file rewritten with content of the same size in the second its entry was
// taken, and that second the index's own. Git checks such an entry's content at every read; once a
// write dates the index a second later, it would trust it, so the write must smudge it.
TEST(WriteRacyEntries, TheRunnerSmudgesAnEntryTheIndexTimeMadeRacy) {
  TempRepo repo;
  const fs::path& root = repo.root();
  // The rewrite changes the file's change time too; git trusts it only within the same second.
  git_in(root, {"config", "core.trustctime", "false"});
  repo.commit_file("hidden.txt", "aaaa\n", "first");
  repo.commit_file("kept.txt", "kept\n", "second");
  const time_t second = ::time(nullptr) - 100;
  set_mtime(root / "hidden.txt", second);
  set_mtime(root / "kept.txt", second);
  git_in(root, {"update-index", "--refresh"});
  write_file(root / "hidden.txt", "bbbb\n");
  set_mtime(root / "hidden.txt", second);
  set_mtime(root / ".git" / "index", second);
  write_file(root / "new.txt", "new\n");
  // Git sees the change through its racy check alone: the entry matches the file by stat.
  ASSERT_EQ(git_in(root, {"diff-files", "--name-only"}), "hidden.txt");
  ASSERT_NE(git_in(root, {"ls-files", "--debug", "hidden.txt"}).find("size: 5"), std::string::npos);

  for (const fs::path& repo_path : add_beside_git_and_check_hidden_smudged(root)) {
    SCOPED_TRACE(repo_path.string());
    EXPECT_NE(git_in(repo_path, {"ls-files", "--debug", "kept.txt"}).find("size: 5"), std::string::npos);
    EXPECT_EQ(git_in(repo_path, {"diff-files", "--name-only"}), "hidden.txt");
  }
}

// Git 2.39 compares whole seconds here (it is built without USE_NSEC): an entry whose file was
// rewritten within its second is racy whatever the fractions of the entry's, the file's and the
// index's times, and a write must smudge it as git's own `add` does, or git trusts it once the
// index is dated later.
TEST(WriteRacyEntries, RacyEntriesAreJudgedByWholeSecondsAsGitJudgesThem) {
  struct Row {
    const char* name;
    long entry_nanoseconds;  // the entry's stat data, and the file's when it was taken
    long index_nanoseconds;  // the index file's
    long file_nanoseconds;   // the file's, once rewritten
  };
  const Row rows[] = {
      {"rewritten file dated back to the entry's very time, index later in the second", 100'000'000, 900'000'000,
       100'000'000},
      {"rewritten file dated later in the entry's second", 100'000'000, 100'000'000, 600'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    git_in(root, {"config", "core.trustctime", "false"});
    repo.commit_file("hidden.txt", "aaaa\n", "first");
    const time_t second = ::time(nullptr) - 100;
    set_time(root / "hidden.txt", second, row.entry_nanoseconds);
    git_in(root, {"update-index", "--refresh"});
    write_file(root / "hidden.txt", "bbbb\n");
    set_time(root / "hidden.txt", second, row.file_nanoseconds);
    set_time(root / ".git" / "index", second, row.index_nanoseconds);
    write_file(root / "new.txt", "new\n");
    ASSERT_EQ(git_in(root, {"diff-files", "--name-only"}), "hidden.txt");
    ASSERT_NE(git_in(root, {"ls-files", "--debug", "hidden.txt"}).find("size: 5"), std::string::npos);

    add_beside_git_and_check_hidden_smudged(root);
  }
}

// Files whose content git stores converted (`text eol=crlf`: CRLF in the working tree, LF in the
// objects), dated ahead of the clock so that every entry stays racy: a write smudges none of them,
// as git smudges none, since their content through the filter is the entry's.
TEST(WriteRacyEntries, EntriesAreJudgedThroughTheFiltersAsGitJudgesThem) {
  TempRepo repo;
  const fs::path& root = repo.root();
  write_file(root / ".gitattributes", "*.txt text eol=crlf\n");
  for (int i = 0; i < 200; ++i) write_file(root / "t" / (std::to_string(i) + ".txt"), "line one\nline two\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "text files"});
  fs::remove_all(root / "t");
  git_in(root, {"checkout", "--", "t"});
  ASSERT_EQ(testing::read_text(root / "t" / "0.txt"), "line one\r\nline two\r\n");
  const time_t ahead = ::time(nullptr) + 86400;
  for (int i = 0; i < 200; ++i) set_mtime(root / "t" / (std::to_string(i) + ".txt"), ahead);
  git_in(root, {"update-index", "--refresh"});
  write_file(root / "new.txt", "new\n");

  const fs::path by_git = copy_of(root, "git");
  git_in(by_git, {"add", "new.txt"});
  stage_with_tolv(root, "new.txt");
  EXPECT_EQ(git_in(by_git, {"diff-files", "--name-only"}), "");
  EXPECT_EQ(git_in(root, {"diff-files", "--name-only"}), "");
  EXPECT_EQ(git_in(root, {"status", "--porcelain"}), "A  new.txt");
}

// Files dated ahead of the clock (an unpacked archive, a clock set back) are all racy for every
// write until the clock passes them: staging one file reads each of them at most as often as
// `git add` reads them, and the index ends as git's.
TEST(WriteRacyEntries, FilesDatedAheadAreReadNoMoreOftenThanGitReadsThem) {
  TempRepo repo;
  const fs::path& root = repo.root();
  std::vector<std::string> folders;
  for (int d = 0; d < 4; ++d) {
    folders.push_back("d" + std::to_string(d));
    for (int i = 0; i < 100; ++i) write_file(root / folders.back() / std::to_string(i), "content " + std::to_string(i) + "\n");
  }
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  const time_t ahead = ::time(nullptr) + 86400;
  for (const auto& folder : folders) {
    for (int i = 0; i < 100; ++i) set_mtime(root / folder / std::to_string(i), ahead);
  }
  git_in(root, {"update-index", "--refresh"});
  write_file(root / "new.txt", "new\n");

  const fs::path by_git = copy_of(root, "git");
  std::size_t git_opens = 0;
  {
    OpenCount count(by_git, folders);
    git_in(by_git, {"add", "new.txt"});
    git_opens = count.opens();
  }
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  OpenCount count(root, folders);
  const Json done = host.call("stage_files", {{"paths", Json::array({"new.txt"})}}, root);
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  const std::size_t tolv_opens = count.opens();
  EXPECT_GE(git_opens, 400u) << "git did not read the racy files: the row does not show their cost";
  EXPECT_LE(tolv_opens, git_opens);
  EXPECT_EQ(git_in(root, {"diff-files", "--name-only"}), git_in(by_git, {"diff-files", "--name-only"}));
  EXPECT_EQ(git_in(root, {"ls-files", "--stage"}), git_in(by_git, {"ls-files", "--stage"}));
}

// The entries a write fills anew come from files it has just read (staging) or written (a
// checkout), dated after the index it read: git trusts them (it marks them up to date) and reads
// none of them again before writing the index, and neither does a Tolv write. Each file is opened
// no more often than git opens it doing the same write on a copy, and the index ends as git's.
TEST(WriteRacyEntries, FilesAWriteHasJustReadOrWrittenAreNotReadAgain) {
  struct Row {
    const char* name;
    const char* command;
    Json args;
    std::vector<std::string> git_args;
  };
  std::vector<std::string> edited;
  for (int i = 0; i < 100; ++i) edited.push_back("d/" + std::to_string(i));
  const std::vector<Row> rows{
      {"staging 100 edited files", "stage_files", {{"paths", edited}}, [&] {
         std::vector<std::string> args{"add", "--"};
         args.insert(args.end(), edited.begin(), edited.end());
         return args;
       }()},
      {"checking out a branch that changes 100 files", "checkout_branch", {{"branchName", "other"}},
       {"checkout", "-q", "other"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    for (const auto& path : edited) write_file(root / path, "first " + path + "\n");
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "files"});
    git_in(root, {"checkout", "-q", "-b", "other"});
    for (const auto& path : edited) write_file(root / path, "other " + path + "\n");
    git_in(root, {"commit", "-q", "-a", "-m", "other"});
    git_in(root, {"checkout", "-q", "main"});
    // The files dated well before the index, as after a while of work: nothing is racy before the
    // write, and every file it reads or writes is, by the index's time.
    for (const auto& path : edited) set_mtime(root / path, ::time(nullptr) - 200);
    git_in(root, {"update-index", "--refresh"});
    if (std::string(row.command) == "stage_files") {
      for (const auto& path : edited) write_file(root / path, "edit " + path + "\n");
    }

    const fs::path by_git = copy_of(root, "git");
    std::size_t git_opens = 0;
    {
      OpenCount count(by_git, {"d"});
      git_in(by_git, row.git_args);
      git_opens = count.opens();
    }
    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    OpenCount count(root, {"d"});
    const Json done = host.call(row.command, row.args, root);
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    const std::size_t tolv_opens = count.opens();
    EXPECT_GE(git_opens, 100u);
    EXPECT_LE(tolv_opens, git_opens);
    EXPECT_EQ(git_in(root, {"ls-files", "--stage"}), git_in(by_git, {"ls-files", "--stage"}));
    EXPECT_EQ(git_in(root, {"diff-files", "--name-only"}), "");
    EXPECT_EQ(git_in(root, {"status", "--porcelain"}), git_in(by_git, {"status", "--porcelain"}));
  }
}

}  // namespace racy_after_writes
}  // namespace tolv
