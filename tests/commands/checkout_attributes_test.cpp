// The writes that check out a tree whose ".gitattributes" differ from the one they leave write
// each file as the target's attributes say, as git does: on twin repositories, Tolv's write and
// git's own leave the same bytes, and `git status` is clean after Tolv's.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/rot_driver_repo.h"
#include "support/temp_dir.h"

namespace tolv {
namespace checkout_attributes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// main: "*.bat text eol=crlf", x.bat, y.cmd, id.c and keep.txt stored with LF, a folder "guide".
// "plain" changes all four files and its attributes (no rule for .bat, "*.cmd text eol=crlf" and
// "*.c ident" instead: keep.txt's attributes stay as they were) and has a file "guide" in the
// folder's place.
class AttributesRepo : public TempRepo {
 public:
  AttributesRepo() {
    git_in(root(), {"branch", "-M", "main"});
    git_in(root(), {"config", "user.name", "Repo Committer"});
    git_in(root(), {"config", "user.email", "committer@example.invalid"});
    write_file(root() / ".gitattributes", "*.bat text eol=crlf\n");
    write_file(root() / "x.bat", "one\ntwo\n");
    write_file(root() / "sub" / "y.cmd", "y\n");
    write_file(root() / "id.c", "/* $Id$ */\n");
    write_file(root() / "keep.txt", "keep\n");
    write_file(root() / "guide" / "a.md", "a\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Attributes"});
    base = head();
    git_in(root(), {"checkout", "-q", "-b", "plain"});
    write_file(root() / ".gitattributes", "*.cmd text eol=crlf\n*.c ident\n");
    write_file(root() / "x.bat", "one\ntwo\nthree\n");
    write_file(root() / "sub" / "y.cmd", "y\nz\n");
    write_file(root() / "id.c", "/* $Id$ */\nint c;\n");
    write_file(root() / "keep.txt", "keep\nkept\n");
    git_in(root(), {"rm", "-q", "guide/a.md"});
    write_file(root() / "guide", "a folder no more\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Plain"});
    plain = head();
    git_in(root(), {"checkout", "-q", "main"});
  }
  std::string base;
  std::string plain;
};

struct Write {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // on both twins
  std::string command;
  std::function<Json(const AttributesRepo&)> args;
  std::vector<std::string> git_args;
};

TEST(CheckoutAttributes, FilesAreWrittenUnderTheTargetsAttributes) {
  const auto add_main_commit = [](const fs::path& root) {
    write_file(root / "m.txt", "m\n");
    git_in(root, {"add", "m.txt"});
    git_in(root, {"commit", "-q", "-m", "Main"});
  };
  const std::vector<Write> writes{
      {"checkout", [](const fs::path&) {}, "checkout_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"checkout", "-q", "plain"}},
      {"fast-forward merge", [](const fs::path&) {}, "merge_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"merge", "-q", "plain"}},
      {"merge", add_main_commit, "merge_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"merge", "-q", "--no-edit", "plain"}},
      {"reset hard", [](const fs::path&) {}, "reset",
       [](auto& r) { return Json{{"commit", r.plain}, {"mode", "hard"}}; }, {"reset", "-q", "--hard", "plain"}},
      {"back to main", [](const fs::path& root) { git_in(root, {"checkout", "-q", "plain"}); }, "checkout_branch",
       [](auto&) { return Json{{"branchName", "main"}}; }, {"checkout", "-q", "main"}},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    AttributesRepo repo;
    const fs::path& root = repo.root();
    write.prepare(root);
    testing::TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "repo";
    fs::copy(root, twin, fs::copy_options::recursive);
    git_in(twin, write.git_args);

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    const Json answer = host.call(write.command, write.args(repo), root);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD^{tree}"}), git_in(twin, {"rev-parse", "HEAD^{tree}"}));
    EXPECT_EQ(git_in(root, {"ls-files", "--stage"}), git_in(twin, {"ls-files", "--stage"}));
    const auto bytes = [](const fs::path& path) { return fs::is_regular_file(path) ? read_text(path) : "(folder)"; };
    for (const char* file : {".gitattributes", "x.bat", "sub/y.cmd", "id.c", "keep.txt", "guide", "guide/a.md"}) {
      EXPECT_EQ(bytes(root / file), bytes(twin / file)) << file;
    }
    EXPECT_EQ(testing::status_porcelain(root), "");
    EXPECT_EQ(testing::status_porcelain(twin), "");
  }
}

// What happens to the names of a few folders: each name's writes completed (a file written and
// closed, or one renamed onto the name) and removals, in order.
class NameEvents {
 public:
  explicit NameEvents(const std::map<std::string, fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& [prefix, folder] : folders) {
      const int watch = ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
      prefixes_[watch] = prefix;
    }
  }
  ~NameEvents() { ::close(fd_); }
  NameEvents(const NameEvents&) = delete;
  NameEvents& operator=(const NameEvents&) = delete;

  // 'w' for a completed write, 'd' for a removal, per name.
  std::map<std::string, std::string> take() {
    std::map<std::string, std::string> events;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) events[prefixes_[event->wd] + event->name] += (event->mask & IN_DELETE) != 0 ? 'd' : 'w';
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_;
  std::map<int, std::string> prefixes_;
};

// A file the checkout writes under attributes it changes is written again only replaced whole: none
// is missing at any moment after its first write. A file whose attributes stay is written once.
TEST(CheckoutAttributes, OnlyFilesWhoseAttributesChangedAreWrittenAgainAndNoneIsRemoved) {
  AttributesRepo repo;
  const fs::path& root = repo.root();
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  NameEvents watch({{"", root}, {"sub/", root / "sub"}});
  const Json answer = host.call("checkout_branch", Json{{"branchName", "plain"}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  auto events = watch.take();
  for (const char* file : {"x.bat", "sub/y.cmd", "id.c"}) {
    const std::string& seen = events[file];
    EXPECT_EQ(seen.find('d', seen.find('w')), std::string::npos) << file << " removed after it was written: " << seen;
    EXPECT_NE(seen.find('w'), std::string::npos) << file << " not written";
  }
  const std::string& kept = events["keep.txt"];
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 'w'), 1) << kept;
  EXPECT_EQ(read_text(root / "x.bat"), "one\ntwo\nthree\n");
  EXPECT_EQ(read_text(root / "sub" / "y.cmd"), "y\r\nz\r\n");
  EXPECT_EQ(testing::status_porcelain(root), "");
}

// A stash whose own change is to ".gitattributes" is applied under the rules it brings, as git
// applies it: its other files are written under them.
TEST(CheckoutAttributes, AStashOfAnAttributesChangeIsAppliedUnderItsRules) {
  TempRepo repo;
  const fs::path& root = repo.root();
  git_in(root, {"config", "user.name", "Repo Committer"});
  git_in(root, {"config", "user.email", "committer@example.invalid"});
  write_file(root / ".gitattributes", "*.txt text\n");
  write_file(root / "x.bat", "one\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "Plain"});
  write_file(root / ".gitattributes", "*.txt text\n*.bat text eol=crlf\n");
  write_file(root / "x.bat", "one\ntwo\n");
  git_in(root, {"stash", "-q"});
  const std::string stash = git_in(root, {"rev-parse", "stash@{0}"});
  testing::TempDir twin_dir;
  const fs::path twin = twin_dir.path() / "repo";
  fs::copy(root, twin, fs::copy_options::recursive);
  git_in(twin, {"stash", "apply", "-q"});

  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json answer = host.call("stash_apply", Json{{"index", 0}, {"stashOid", stash}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(read_text(root / "x.bat"), read_text(twin / "x.bat"));
  EXPECT_EQ(read_text(root / ".gitattributes"), read_text(twin / ".gitattributes"));
  EXPECT_EQ(testing::status_porcelain(root), testing::status_porcelain(twin));
}

// Where the attributes a checkout changes touch only line endings, a file is written again only when
// its line endings differ under the new ones, and holds git's bytes either way: each file's content
// changes (so the checkout writes it) beside its rule.
TEST(CheckoutAttributes, LineEndingRulesRewriteOnlyTheFilesWhoseEndingsChange) {
  TempRepo repo;
  const fs::path& root = repo.root();
  git_in(root, {"branch", "-M", "main"});
  git_in(root, {"config", "user.name", "Repo Committer"});
  git_in(root, {"config", "user.email", "committer@example.invalid"});
  write_file(root / ".gitattributes", "*.bat text eol=crlf\n*.cmd text eol=crlf\n");
  write_file(root / "lf.sh", "a\nb\n");
  write_file(root / "to_lf.bat", "a\nb\n");
  write_file(root / "still.cmd", "a\nb\n");
  write_file(root / "bare.bat", "a");
  write_file(root / "stored_crlf.txt", "a\r\nb\r\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "Ending rules"});
  git_in(root, {"checkout", "-q", "-b", "other"});
  write_file(root / ".gitattributes", "*.sh text eol=lf\n*.bat text eol=lf\n*.cmd eol=crlf\n*.txt eol=crlf\n");
  write_file(root / "lf.sh", "a\nb\nc\n");
  write_file(root / "to_lf.bat", "a\nb\nc\n");
  write_file(root / "still.cmd", "a\nb\nc\n");
  write_file(root / "bare.bat", "b");
  write_file(root / "stored_crlf.txt", "a\r\nb\r\nc\r\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "Other rules"});
  git_in(root, {"checkout", "-q", "main"});
  testing::TempDir twin_dir;
  const fs::path twin = twin_dir.path() / "repo";
  fs::copy(root, twin, fs::copy_options::recursive);
  git_in(twin, {"checkout", "-q", "other"});

  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  NameEvents watch({{"", root}});
  const Json answer = host.call("checkout_branch", Json{{"branchName", "other"}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  auto events = watch.take();
  // file, whether its line endings stay under the new rules (then it is written once)
  const std::vector<std::pair<const char*, bool>> files{
      {"lf.sh", true}, {"to_lf.bat", false}, {"still.cmd", true}, {"bare.bat", true}, {"stored_crlf.txt", true}};
  for (const auto& [file, endings_stay] : files) {
    EXPECT_EQ(read_text(root / file), read_text(twin / file)) << file;
    const std::string& seen = events[file];
    if (endings_stay) EXPECT_EQ(std::count(seen.begin(), seen.end(), 'w'), 1) << file << ": " << seen;
  }
  EXPECT_EQ(testing::status_porcelain(root), "");
}

// One change of the attributes files between "main" and "other", the files beside each changed
// too so the checkout from one to the other writes them all.
struct RulesChange {
  const char* name;
  std::map<std::string, std::string> before;  // attributes files on main
  std::map<std::string, std::string> after;   // on "other"
  std::vector<std::string> files;
  std::vector<std::string> written_once;  // those whose bytes stay under the new rules
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
};

void commit_rules_and_files(const fs::path& root, const std::map<std::string, std::string>& rules,
                            const std::vector<std::string>& files, const std::string& content,
                            const std::string& message) {
  git_in(root, {"rm", "-q", "--ignore-unmatch", "*.gitattributes"});
  for (const auto& [path, text] : rules) write_file(root / path, text);
  for (const auto& file : files) write_file(root / file, content);
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", message});
}

// Whatever attributes file changes, and however, a checkout leaves every file as git's does, and
// writes again only the files whose bytes the change of rules changes.
TEST(CheckoutAttributes, EachChangeOfRulesWritesTheFilesAsGitDoes) {
  const auto upper_driver = [](const fs::path& root) {
    git_in(root, {"config", "filter.up.smudge", "tr a-z A-Z"});
    git_in(root, {"config", "filter.up.clean", "tr A-Z a-z"});
  };
  const auto info_macro = [](const fs::path& root) {
    write_file(root / ".git" / "info" / "attributes", "[attr]winfile text eol=crlf\n*.info text eol=crlf\n");
  };
  const auto info_crlf = [](const fs::path& root) {
    write_file(root / ".git" / "info" / "attributes", "*.txt eol=crlf\n");
  };
  const auto autocrlf = [](const fs::path& root) { git_in(root, {"config", "core.autocrlf", "true"}); };
  const std::vector<RulesChange> changes{
      {"a subfolder's rules changed",
       {{"sub/.gitattributes", "*.md whitespace\n"}},
       {{"sub/.gitattributes", "*.md whitespace\n*.txt text eol=crlf\n"}},
       {"sub/a.txt", "sub/b.md", "a.txt"},
       {"sub/b.md", "a.txt"}},
      {"the top folder's rules changed",
       {{".gitattributes", "*.sh text\n"}},
       {{".gitattributes", "*.sh text\n*.bat text eol=crlf\n"}},
       {"x.bat", "y.sh", "d/z.bat"},
       {"y.sh"}},
      {"a macro's definition changed",
       {{".gitattributes", "[attr]crlfy text eol=crlf\n*.m crlfy\n"}},
       {{".gitattributes", "[attr]crlfy -text\n*.m crlfy\n"}},
       {"a.m", "b.c"},
       {"b.c"}},
      {"binary added",
       {{".gitattributes", "*.dat text eol=crlf\n"}},
       {{".gitattributes", "*.dat text eol=crlf\n*.dat binary\n"}},
       {"a.dat", "b.txt"},
       {"b.txt"}},
      {"whitespace and diff rules alone",
       {{".gitattributes", "* whitespace=trail\n*.bat text eol=crlf\n"}},
       {{".gitattributes", "* whitespace=trail,space\n*.bat text eol=crlf\n*.c diff=cpp\n"}},
       {"a.bat", "b.c"},
       {"a.bat", "b.c"}},
      {"text set where it was unset",
       {{".gitattributes", "* eol=crlf\n*.txt -text\n"}},
       {{".gitattributes", "* eol=crlf\n*.txt text\n"}},
       {"a.txt", "b.md"},
       {"b.md"}},
      {"text unset where it was set",
       {{".gitattributes", "*.txt text eol=crlf\n*.md text eol=crlf\n"}},
       {{".gitattributes", "*.txt -text eol=crlf\n*.md text eol=crlf\n"}},
       {"a.txt", "b.md"},
       {"b.md"}},
      {"a filter added and one removed",
       {{".gitattributes", "*.up filter=up\n"}},
       {{".gitattributes", "*.low filter=up\n"}},
       {"a.up", "b.low", "c.txt"},
       {"c.txt"},
       upper_driver},
      {"an attributes file added by the checkout and one removed by it",
       {{"old/.gitattributes", "*.txt text eol=crlf\n"}},
       {{"new/.gitattributes", "*.txt text eol=crlf\n"}},
       {"old/a.txt", "new/b.txt", "c.txt"},
       {"c.txt"}},
      {"a macro of info/attributes, unchanged, set by a new rule",
       {{".gitattributes", "*.c whitespace\n"}},
       {{".gitattributes", "*.c whitespace\n*.w winfile\n"}},
       {"a.w", "b.info", "c.c"},
       {"b.info", "c.c"},
       info_macro},
      {"LF line-ending rules added beside a CRLF rule kept, and one set on its files",
       {{".gitattributes", "*.bat text eol=crlf\n"}},
       {{".gitattributes", "*.bat text eol=crlf\n*.sh text eol=lf\n*.md -text\n*.bat -text\n"}},
       {"a.bat", "b.sh", "c.md"},
       {"b.sh", "c.md"}},
      {"a LF line-ending rule on files info/attributes asks CRLF for",
       {{".gitattributes", "*.c whitespace\n"}},
       {{".gitattributes", "*.c whitespace\n*.txt -text\n*.md text\n"}},
       {"a.txt", "b.md"},
       {"b.md"},
       info_crlf},
      {"text unset under core.autocrlf=true",
       {{".gitattributes", "*.c whitespace\n"}},
       {{".gitattributes", "*.c whitespace\n*.txt -text\n"}},
       {"a.txt", "b.md"},
       {"b.md"},
       autocrlf},
      {"a LF line-ending rule on files an untracked attributes file asks CRLF for",
       {{"sub/d/.gitattributes", "*.c whitespace\n"}},
       {{"sub/d/.gitattributes", "*.c whitespace\n*.txt -text\n"}},
       {"sub/d/a.txt", "b.txt"},
       {"b.txt"},
       [](const fs::path& root) {
         write_file(root / "sub" / ".gitattributes", "*.txt text eol=crlf\n");
         write_file(root / ".git" / "info" / "exclude", "sub/.gitattributes\n");
       }},
  };
  // Each file named to come before ".gitattributes" in its folder: libgit2 writes it before the
  // attributes file, under the rules it leaves.
  const auto early = [](const std::vector<std::string>& files) {
    std::vector<std::string> named;
    for (std::string file : files) named.push_back(file.insert(file.rfind('/') + 1, "+"));
    return named;
  };
  for (auto change : changes) {
    SCOPED_TRACE(change.name);
    change.files = early(change.files);
    change.written_once = early(change.written_once);
    TempRepo repo;
    const fs::path& root = repo.root();
    git_in(root, {"branch", "-M", "main"});
    git_in(root, {"config", "user.name", "Repo Committer"});
    git_in(root, {"config", "user.email", "committer@example.invalid"});
    change.prepare(root);
    commit_rules_and_files(root, change.before, change.files, "a\nb\n", "Main rules");
    git_in(root, {"checkout", "-q", "-b", "other"});
    commit_rules_and_files(root, change.after, change.files, "a\nb\nc\n", "Other rules");
    git_in(root, {"checkout", "-q", "main"});
    const testing::Twin twin(root);
    git_in(twin.root(), {"checkout", "-q", "other"});

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    std::map<std::string, fs::path> folders;
    for (const auto& file : change.files) {
      const auto folder = fs::path(file).parent_path();
      folders[folder.empty() ? "" : folder.string() + "/"] = root / folder;
    }
    NameEvents watch(folders);
    const Json answer = host.call("checkout_branch", Json{{"branchName", "other"}}, root);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    auto events = watch.take();
    EXPECT_EQ(testing::git_view(root), testing::git_view(twin.root()));
    for (const auto& file : change.written_once) {
      const std::string& seen = events[file];
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 'w'), 1) << file << ": " << seen;
    }
  }
}

}  // namespace checkout_attributes
}  // namespace tolv
