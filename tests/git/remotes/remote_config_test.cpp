// Suites: RemoteList, RemoteEdit
// Listing the remotes with masked URLs and editing them, checked against `git remote -v`.
#include <gtest/gtest.h>

#include "git/remotes/remote_edit.h"
#include "git/remotes/remote_list.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

TEST(RemoteList, OrderMaskingAndPushUrls) {
  TempRepo repo;
  EXPECT_TRUE(collect_remotes(repo.root())->empty());
  git_in(repo.root(), {"remote", "add", "upstream", "https://user:pw@example.invalid/r.git?token=x"});
  git_in(repo.root(), {"remote", "add", "origin", "git@example.invalid:team/r.git"});
  git_in(repo.root(), {"remote", "add", "fork", "https://example.invalid/fork.git"});
  git_in(repo.root(), {"remote", "add", "Zed", "https://example.invalid/zed.git"});
  git_in(repo.root(), {"config", "remote.fork.pushurl", "https://me:pw@example.invalid/push.git"});
  git_in(repo.root(), {"config", "remote.onlypush.pushurl", "https://example.invalid/only.git"});

  auto remotes = collect_remotes(repo.root());
  ASSERT_TRUE(remotes) << remotes.error().text();
  Json listed = Json::array();
  for (const auto& remote : *remotes) listed.push_back(to_json_value(remote));
  EXPECT_EQ(listed, Json::parse(R"([
    {"name":"Zed","url":"https://example.invalid/zed.git","push_url":null},
    {"name":"fork","url":"https://example.invalid/fork.git","push_url":"https://***@example.invalid/push.git"},
    {"name":"onlypush","url":"","push_url":"https://example.invalid/only.git"},
    {"name":"origin","url":"***@example.invalid:team/r.git","push_url":null},
    {"name":"upstream","url":"https://***@example.invalid/r.git?***","push_url":null}])"));
}

TEST(RemoteEdit, AddRenameSetUrlsRemove) {
  TempRepo repo;
  const auto& root = repo.root();
  ASSERT_TRUE(add_remote(root, "origin", " https://example.invalid/a.git "));
  EXPECT_EQ(git_in(root, {"config", "remote.origin.url"}), "https://example.invalid/a.git");  // git trims output
  EXPECT_EQ(git_in(root, {"config", "remote.origin.fetch"}), "+refs/heads/*:refs/remotes/origin/*");

  auto existing = add_remote(root, "origin", "https://example.invalid/b.git");
  ASSERT_FALSE(existing);
  EXPECT_NE(existing.error().text().find("already exists"), std::string::npos) << existing.error().text();
  EXPECT_FALSE(add_remote(root, "", "https://example.invalid/b.git"));
  auto nul = add_remote(root, std::string("a\0b", 3), "https://example.invalid/b.git");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "data contained a nul byte that could not be represented as a string");

  ASSERT_TRUE(set_remote_url(root, "origin", "https://example.invalid/c.git"));
  ASSERT_TRUE(set_remote_push_url(root, "origin", std::string("https://example.invalid/push.git")));
  EXPECT_EQ(git_in(root, {"remote", "-v"}),
            "origin\thttps://example.invalid/c.git (fetch)\norigin\thttps://example.invalid/push.git (push)");
  ASSERT_TRUE(set_remote_push_url(root, "origin", std::nullopt));
  ASSERT_TRUE(set_remote_push_url(root, "origin", std::nullopt));
  EXPECT_EQ(git_in(root, {"remote", "-v"}),
            "origin\thttps://example.invalid/c.git (fetch)\norigin\thttps://example.invalid/c.git (push)");

  // As `git remote set-url` does, a remote that does not exist is refused and nothing is written.
  const std::string config_before = testing::read_text(root / ".git" / "config");
  EXPECT_EQ(set_remote_url(root, "nope", "https://example.invalid/n.git").error().text(), "No such remote 'nope'");
  EXPECT_EQ(set_remote_push_url(root, "nope", std::string("https://example.invalid/n.git")).error().text(),
            "No such remote 'nope'");
  EXPECT_EQ(set_remote_push_url(root, "nope", std::nullopt).error().text(), "No such remote 'nope'");
  EXPECT_EQ(testing::read_text(root / ".git" / "config"), config_before);
  EXPECT_EQ(git_in(root, {"remote"}), "origin");

  git_in(root, {"config", "remote.origin.fetch", "+refs/tags/custom:refs/custom"});
  auto problems = rename_remote(root, "origin", "upstream");
  ASSERT_TRUE(problems) << problems.error().text();
  EXPECT_EQ(*problems, std::vector<std::string>{"+refs/tags/custom:refs/custom"});
  EXPECT_EQ(git_in(root, {"remote"}), "upstream");

  ASSERT_TRUE(remove_remote(root, "upstream"));
  EXPECT_EQ(git_in(root, {"remote"}), "");
  EXPECT_FALSE(remove_remote(root, "upstream"));
}

// A rename that could not write every remote-tracking reference under the new name is refused
// before anything changes: no emptied section, no lost reference.
TEST(RemoteEdit, RenameThatCannotMoveEveryReferenceChangesNothing) {
  TempRepo repo;
  const auto& root = repo.root();
  const std::string head = repo.commit_file("a.txt", "a\n", "one");
  git_in(root, {"remote", "add", "origin", "https://example.invalid/a.git"});
  git_in(root, {"update-ref", "refs/remotes/origin/main", head});
  git_in(root, {"update-ref", "refs/remotes/stale/main", head});
  const std::string config = git_in(root, {"config", "--local", "--list"});
  const std::string refs = git_in(root, {"show-ref"});
  const std::pair<std::string, std::string> refusals[] = {
      {std::string(336, 'n'), "Remote name is too long for the reference refs/remotes/" + std::string(336, 'n') + "/main"},
      {std::string(251, 'n'), "Remote name is too long for the reference refs/remotes/" + std::string(251, 'n') + "/main"},
      {"stale", "Cannot rename remote: the reference refs/remotes/stale/main is in the way"},
  };
  for (const auto& [name, message] : refusals) {
    auto renamed = rename_remote(root, "origin", name);
    ASSERT_FALSE(renamed) << name.size();
    EXPECT_EQ(renamed.error().text(), message);
    EXPECT_EQ(git_in(root, {"config", "--local", "--list"}), config);
    EXPECT_EQ(git_in(root, {"show-ref"}), refs);
  }
  auto renamed = rename_remote(root, "origin", std::string(250, 'n'));
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(git_in(root, {"rev-parse", "refs/remotes/" + std::string(250, 'n') + "/main"}), head);
}

// A commit, and "origin" with the remote-tracking references main and topic at it; a second fetch
// refspec sends a rename through git instead of libgit2. The commit's id.
std::string add_origin_with_two_references(TempRepo& repo, bool two_refspecs) {
  const auto& root = repo.root();
  const std::string head = repo.commit_file("a.txt", "a\n", "one");
  git_in(root, {"remote", "add", "origin", "https://example.invalid/a.git"});
  if (two_refspecs) git_in(root, {"config", "--add", "remote.origin.fetch", "+refs/tags/*:refs/tags/*"});
  git_in(root, {"update-ref", "refs/remotes/origin/main", head});
  git_in(root, {"update-ref", "refs/remotes/origin/topic", head});
  return head;
}

// A lock left by a crashed fetch or gc on a file the rename writes (the configuration, the packed
// references, a reference that moves or its new name), or a remote already holding the new name,
// is refused before the first change, with the lock named: no emptied section, no half-moved
// remote. Remotes with one fetch refspec go through libgit2, those with two through git.
TEST(RemoteEdit, RenameWithAStaleLockChangesNothing) {
  const std::string locks[] = {"refs/remotes/origin/main", "refs/remotes/up/main", "packed-refs", "config"};
  for (bool two_refspecs : {false, true}) {
    for (const auto& locked : locks) {
      SCOPED_TRACE(locked + (two_refspecs ? ", two refspecs" : ""));
      TempRepo repo;
      const auto& root = repo.root();
      const std::string head = add_origin_with_two_references(repo, two_refspecs);
      git_in(root, {"pack-refs", "--all"});
      git_in(root, {"update-ref", "refs/remotes/origin/main", head});
      const std::string config = git_in(root, {"config", "--local", "--list"});
      const std::string refs = git_in(root, {"show-ref"});
      const std::filesystem::path lock = root / ".git" / (locked + ".lock");
      std::filesystem::create_directories(lock.parent_path());
      testing::write_file(lock, "");

      auto renamed = rename_remote(root, "origin", "up");
      ASSERT_FALSE(renamed);
      EXPECT_NE(renamed.error().text().find("remove '" + lock.string() + "' and try again"), std::string::npos)
          << renamed.error().text();
      EXPECT_EQ(git_in(root, {"config", "--local", "--list"}), config);
      EXPECT_EQ(git_in(root, {"show-ref"}), refs);

      std::filesystem::remove(lock);
      renamed = rename_remote(root, "origin", "up");
      ASSERT_TRUE(renamed) << renamed.error().text();
      EXPECT_EQ(git_in(root, {"config", "--get-all", "remote.up.fetch"}).rfind("+refs/heads/*:refs/remotes/up/*", 0), 0u);
      EXPECT_EQ(git_in(root, {"rev-parse", "refs/remotes/up/topic"}), head);
      EXPECT_FALSE(testing::git_try(root, {"config", "--get-regexp", "^remote\\.origin\\."}));
    }
  }
  TempRepo repo;
  git_in(repo.root(), {"remote", "add", "origin", "https://example.invalid/a.git"});
  git_in(repo.root(), {"remote", "add", "up", "https://example.invalid/b.git"});
  const std::string config = git_in(repo.root(), {"config", "--local", "--list"});
  auto taken = rename_remote(repo.root(), "origin", "up");
  ASSERT_FALSE(taken);
  EXPECT_EQ(git_in(repo.root(), {"config", "--local", "--list"}), config);
}

// A file where a moved reference's folder or reflog folder goes stops git's own rename half way
// (the section renamed, the references not); Tolv refuses before the first change, naming it. A
// left-over reflog file or an empty folder at a reference's new place is no obstacle.
TEST(RemoteEdit, RenameWithAFileInTheWayChangesNothing) {
  struct Obstacle {
    const char* path;  // below .git
    bool folder;
    const char* named;  // what the refusal names, null when there is none
  };
  const Obstacle obstacles[] = {
      {"logs/refs/remotes/up", false, "logs/refs/remotes/up"},
      {"logs/refs/remotes/up/topic/deeper", false, "logs/refs/remotes/up/topic"},
      {"logs/refs/remotes/up/main", false, nullptr},
      {"logs/refs/remotes/up/main", true, nullptr},
      {"refs/remotes/up/topic", true, nullptr},
  };
  for (bool two_refspecs : {false, true}) {
    for (const auto& obstacle : obstacles) {
      SCOPED_TRACE(std::string(obstacle.path) + (obstacle.folder ? " (folder)" : "") +
                   (two_refspecs ? ", two refspecs" : ""));
      TempRepo repo;
      const auto& root = repo.root();
      const std::string head = add_origin_with_two_references(repo, two_refspecs);
      const std::filesystem::path placed = root / ".git" / obstacle.path;
      std::filesystem::create_directories(obstacle.folder ? placed : placed.parent_path());
      if (!obstacle.folder) testing::write_file(placed, "");
      const std::string config = git_in(root, {"config", "--local", "--list"});
      const std::string refs = git_in(root, {"show-ref"});

      auto renamed = rename_remote(root, "origin", "up");
      if (obstacle.named != nullptr) {
        const std::filesystem::path in_the_way = root / ".git" / obstacle.named;
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().text(), "Cannot rename remote: '" + in_the_way.string() + "' is in the way");
        EXPECT_EQ(git_in(root, {"config", "--local", "--list"}), config);
        EXPECT_EQ(git_in(root, {"show-ref"}), refs);
        std::filesystem::remove_all(in_the_way);
        renamed = rename_remote(root, "origin", "up");
      }
      ASSERT_TRUE(renamed) << renamed.error().text();
      EXPECT_EQ(git_in(root, {"rev-parse", "refs/remotes/up/main", "refs/remotes/up/topic"}), head + "\n" + head);
      EXPECT_FALSE(testing::git_try(root, {"rev-parse", "--verify", "-q", "refs/remotes/origin/main"}));
      EXPECT_EQ(git_in(root, {"config", "--get-all", "remote.up.fetch"}).rfind("+refs/heads/*:refs/remotes/up/*", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace tolv::git
