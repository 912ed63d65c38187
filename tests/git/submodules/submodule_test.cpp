// Suites: SubmoduleAdd, SubmoduleList, SubmoduleRemove, SubmoduleUpdate
// Submodules on real repositories, checked against `git submodule status`. Sources are local
// repositories reached over file://; the git command line used to build fixtures is allowed the
// file transport for that one call (libgit2, which the product uses, does not restrict it).
#include <gtest/gtest.h>

#include "git/core/git_command.h"
#include "git/core/path_checks.h"
#include "git/submodules/submodule_changes.h"
#include "git/submodules/submodule_list.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using git::SubmoduleAddRequest;
using git::SubmoduleUpdateRequest;
using testing::git_in;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// `git` with the file transport allowed, for fixtures only.
std::string git_file_ok(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git_in(dir, args);
}

// A source repository with two commits, published as a bare repository under file://.
class Source {
 public:
  explicit Source(const std::string& name) : repo_(dir_.path() / name) {
    fs::create_directories(repo_);
    git_in(repo_, {"init", "-q"});
    write_file(repo_ / "lib.txt", "one\n");
    git_in(repo_, {"add", "."});
    git_in(repo_, {"commit", "-q", "-m", "one"});
    first_ = git_in(repo_, {"rev-parse", "HEAD"});
    write_file(repo_ / "lib.txt", "two\n");
    git_in(repo_, {"commit", "-q", "-am", "two"});
    second_ = git_in(repo_, {"rev-parse", "HEAD"});
    git_in(dir_.path(), {"clone", "-q", "--bare", repo_.string(), name + ".git"});
  }
  std::string url() const { return "file://" + (repo_.string() + ".git"); }
  const fs::path& work() const { return repo_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

 private:
  TempDir dir_;
  fs::path repo_;
  std::string first_, second_;
};

// `git submodule status` lines without the trailing "(describe)" part.
std::string git_submodule_status(const fs::path& repo, bool recursive = false) {
  std::vector<std::string> args{"submodule", "status"};
  if (recursive) args.push_back("--recursive");
  auto output = git::git_command(repo, args);
  EXPECT_TRUE(output && output->success());
  std::string lines = output ? output->out : std::string();
  std::string kept;
  for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = lines.substr(start, end - start);
    if (auto cut = line.find(" ("); cut != std::string::npos) line.resize(cut);
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  return kept;
}

std::vector<git::SubmoduleInfo> listed(const fs::path& repo) {
  auto infos = git::collect_submodules(repo);
  EXPECT_TRUE(infos) << (infos ? "" : infos.error().text());
  return infos ? *infos : std::vector<git::SubmoduleInfo>{};
}

TEST(SubmoduleAdd, ArgumentChecks) {
  const std::string credentials =
      "Submodule URLs are stored in the versioned .gitmodules file; remove embedded credentials and authenticate with "
      "a credential helper, SSH agent, or Studio account";
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"   ", "lib", "A valid submodule URL is required"},
      {"https://host/a\tb", "lib", "A valid submodule URL is required"},
      {"https://user@host/x.git", "lib", credentials.c_str()},
      {"https://host/x.git?access_token=1", "lib", credentials.c_str()},
      {"https://host/x.git", " \t", "A valid repository-relative path is required"},
      {"--upload-pack=touch /tmp/x", "lib", "Submodule URL must not begin with \"-\""},
      {" -x", "lib", "Submodule URL must not begin with \"-\""},
  };
  for (const auto& [url, path, message] : cases) {
    auto checked = git::check_submodule_add(url, path);
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error().text(), message) << url;
  }
  auto ssh = git::check_submodule_add(" \tgit@host:team/x.git ", " vendor/x\t");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->url, "git@host:team/x.git");
  EXPECT_EQ(ssh->path, "vendor/x");
}

TEST(SubmoduleAdd, PathChecksChangeNothing) {
  TempRepo repo;
  Source lib("lib");
  fs::create_directories(repo.root() / "empty");
  auto add = [&](const std::string& path) {
    auto added = git::add_submodule(repo.root(), SubmoduleAddRequest{lib.url(), path}, std::nullopt);
    return added ? std::string("added") : added.error().text();
  };
  for (const char* path : {"vendor/.GIT/x", "../x", "./x", "/abs"}) {
    EXPECT_EQ(add(path), "Submodule path must contain only normal relative path components") << path;
  }
  EXPECT_EQ(add("empty"), "Submodule path already exists; choose an empty directory path");
  EXPECT_EQ(add("README.md"), "Submodule path already exists; choose an empty directory path");
  EXPECT_EQ(add("missing/lib").rfind("Submodule parent directory must already exist: No such file", 0), 0u);
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), repo.root() / "out");
  EXPECT_EQ(add("out/lib"), "Submodule path resolves outside the repository");
  EXPECT_FALSE(fs::exists(repo.root() / ".gitmodules"));
}

// A failed add takes back the .gitmodules entry, the configuration section, the folder and the
// repository under .git/modules, so that the same path can be added again; another submodule's
// entries stay as they were.
TEST(SubmoduleAdd, AFailedAddIsUndoneAndCanBeRetried) {
  for (bool with_other : {false, true}) {
    SCOPED_TRACE(with_other);
    TempRepo repo;
    Source lib("lib");
    if (with_other) ASSERT_TRUE(git::add_submodule(repo.root(), SubmoduleAddRequest{lib.url(), "other"}, std::nullopt));
    const fs::path gitmodules = repo.root() / ".gitmodules";
    const std::string gitmodules_before = fs::exists(gitmodules) ? testing::read_text(gitmodules) : "";
    const std::string config_before = git_in(repo.root(), {"config", "--local", "--list"});
    const std::string status_before = git_in(repo.root(), {"status", "--porcelain"});
    fs::create_directories(repo.root() / "vendor");  // the user's folder: it stays

    auto failed = git::add_submodule(repo.root(), SubmoduleAddRequest{"http://127.0.0.1:1/lib.git", "vendor/lib"},
                                     std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fs::exists(gitmodules), with_other);
    if (with_other) EXPECT_EQ(testing::read_text(gitmodules), gitmodules_before);
    EXPECT_EQ(git_in(repo.root(), {"config", "--local", "--list"}), config_before);
    EXPECT_FALSE(fs::exists(repo.root() / "vendor" / "lib"));
    EXPECT_FALSE(fs::exists(repo.root() / ".git" / "modules" / "vendor"));
    EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), status_before);
    EXPECT_TRUE(fs::is_directory(repo.root() / "vendor"));

    auto retried = git::add_submodule(repo.root(), SubmoduleAddRequest{lib.url(), "vendor/lib"}, std::nullopt);
    ASSERT_TRUE(retried) << retried.error().text();
    EXPECT_EQ(git_submodule_status(repo.root()).find("-"), std::string::npos);
    EXPECT_NE(git_submodule_status(repo.root()).find("vendor/lib"), std::string::npos);
  }
}

TEST(SubmoduleList, StatesFollowGit) {
  TempRepo repo;
  Source lib("lib");
  EXPECT_TRUE(listed(repo.root()).empty());
  fs::create_directories(repo.root() / "vendor");
  ASSERT_TRUE(git::add_submodule(repo.root(), SubmoduleAddRequest{lib.url(), "vendor/lib"}, std::nullopt));
  git_in(repo.root(), {"commit", "-q", "-m", "add lib"});
  EXPECT_EQ(git_submodule_status(repo.root()), " " + lib.second() + " vendor/lib");

  auto infos = listed(repo.root());
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(to_json_value(infos[0]).dump(), R"({"name":"vendor/lib","path":"vendor/lib","url":")" + lib.url() +
                                                R"(","head_sha":")" + lib.second() +
                                                R"(","state":"clean","status_error":null})");

  const fs::path sub = repo.root() / "vendor/lib";
  git_in(sub, {"checkout", "-q", lib.first()});
  EXPECT_EQ(git_submodule_status(repo.root()), "+" + lib.first() + " vendor/lib");
  EXPECT_EQ(listed(repo.root())[0].state, "new_commits");
  EXPECT_EQ(listed(repo.root())[0].head_sha, lib.first());
  write_file(sub / "scratch.txt", "x");
  EXPECT_EQ(listed(repo.root())[0].state, "modified");
  fs::remove(sub / "scratch.txt");
  git_in(sub, {"checkout", "-q", lib.second()});
  EXPECT_EQ(listed(repo.root())[0].state, "clean");

  // A checkout of the superproject that never initialised the submodule.
  TempDir clone;
  git_in(clone.path(), {"clone", "-q", repo.root().string(), "copy"});
  const fs::path copy = clone.path() / "copy";
  EXPECT_EQ(git_submodule_status(copy), "-" + lib.second() + " vendor/lib");
  auto fresh = listed(copy);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].state, "not_initialized");
  EXPECT_EQ(fresh[0].head_sha, lib.second());
}

TEST(SubmoduleList, MasksUrlsAndRefusesUnsafePaths) {
  TempRepo repo;
  write_file(repo.root() / ".gitmodules",
             "[submodule \"lib\"]\n\tpath = lib\n\turl = https://me:secret@example.invalid/lib.git?x=1\n"
             "[submodule \"meta\"]\n\tpath = sub/.GIT/x\n\turl = https://example.invalid/m.git\n"
             "[submodule \"abs\"]\n\tpath = /abs\n\turl = https://example.invalid/a.git\n");
  auto infos = listed(repo.root());
  ASSERT_EQ(infos.size(), 3u);
  for (const auto& info : infos) {
    if (info.name == "lib") {
      EXPECT_EQ(info.url, "https://***@example.invalid/lib.git?***");
      EXPECT_EQ(info.state, "not_initialized");
    } else {
      EXPECT_EQ(info.state, "unknown") << info.name;
      EXPECT_EQ(info.status_error, "Unsafe submodule path; manage it in a terminal") << info.name;
      EXPECT_EQ(info.head_sha, std::nullopt);
    }
  }

  // Any unsafe path blocks every update, also one of another submodule.
  TempRepo hostile;
  write_file(hostile.root() / ".gitmodules", "[submodule \"meta\"]\n\tpath = sub/.GIT/x\n\turl = https://x.invalid/m\n");
  auto update = git::update_submodules(hostile.root(), SubmoduleUpdateRequest{"other", true, true}, std::nullopt);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().text(), "Git metadata paths cannot be changed through file operations");
}

TEST(SubmoduleRemove, RemovesThroughGitAndFindsTheCleanPath) {
  TempRepo repo;
  Source lib("lib");
  fs::create_directories(repo.root() / "vendor");
  ASSERT_TRUE(git::add_submodule(repo.root(), SubmoduleAddRequest{lib.url(), "vendor/lib"}, std::nullopt));
  git_in(repo.root(), {"commit", "-q", "-m", "add lib"});
  EXPECT_EQ(git::remove_submodule(repo.root(), "vendor/other").error().text(), "Submodule path not found");

  const auto given = git::validate_repo_relative_path("./vendor//lib");
  ASSERT_TRUE(given);
  ASSERT_TRUE(git::remove_submodule(repo.root(), git::to_git_path(*given)));
  EXPECT_EQ(git_submodule_status(repo.root()), "");
  EXPECT_FALSE(fs::exists(repo.root() / "vendor/lib/lib.txt"));
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "M  .gitmodules\nD  vendor/lib");
}

TEST(SubmoduleUpdate, ReportsNestedLinesDepthFirst) {
  Source leaf_a("leaf-a");
  Source leaf_b("leaf-b");
  Source mid("mid");
  git_file_ok(mid.work(), {"submodule", "add", "-q", leaf_a.url(), "a"});
  git_file_ok(mid.work(), {"submodule", "add", "-q", leaf_b.url(), "b"});
  git_in(mid.work(), {"commit", "-q", "-m", "leaves"});
  git_in(mid.work(), {"push", "-q", mid.url().substr(7), "HEAD:main"});

  TempRepo repo;
  EXPECT_EQ(*git::update_submodules(repo.root(), SubmoduleUpdateRequest{}, std::nullopt), "No submodules to update");
  git_file_ok(repo.root(), {"submodule", "add", "-q", mid.url(), "mid"});
  git_in(repo.root(), {"commit", "-q", "-m", "mid"});
  TempDir clone;
  git_in(clone.path(), {"clone", "-q", repo.root().string(), "copy"});
  const fs::path copy = clone.path() / "copy";

  auto missing = git::update_submodules(copy, SubmoduleUpdateRequest{"x/y", true, true}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Submodule not found: x/y");

  const std::string mid_head = git_in(mid.work(), {"rev-parse", "HEAD"});
  auto report = git::update_submodules(copy, SubmoduleUpdateRequest{"mid", true, true}, std::nullopt);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, "mid → " + mid_head.substr(0, 7) + "\nmid/a → " + leaf_a.second().substr(0, 7) +
                         "\nmid/b → " + leaf_b.second().substr(0, 7));
  EXPECT_EQ(git_submodule_status(copy, true),
            " " + mid_head + " mid\n " + leaf_a.second() + " mid/a\n " + leaf_b.second() + " mid/b");
}

TEST(SubmoduleUpdate, WithoutInitAnUninitialisedSubmoduleFails) {
  Source lib("lib");
  TempRepo repo;
  git_file_ok(repo.root(), {"submodule", "add", "-q", lib.url(), "lib"});
  git_in(repo.root(), {"commit", "-q", "-m", "lib"});
  TempDir clone;
  git_in(clone.path(), {"clone", "-q", repo.root().string(), "copy"});
  auto failed = git::update_submodules(clone.path() / "copy", SubmoduleUpdateRequest{std::nullopt, false, true},
                                       std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().klass, 0);
  EXPECT_FALSE(failed.error().message.empty());
}

}  // namespace
}  // namespace tolv
