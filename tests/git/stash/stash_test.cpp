// Suites: StashList, StashPush, StashPop, StashDrop, StashBranch
// Stash list, entry check and operations on real repositories, checked against `git stash list`
// and `git status`.
#include <gtest/gtest.h>

#include <functional>

#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "git/stash/stash_list.h"
#include "git/stash/stash_operations.h"
#include "support/git_fixture.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using git::StashPushRequest;
using testing::git_in;
using testing::git_try;
using testing::TempRepo;
using testing::write_file;

constexpr const char* kStale = "The stash list changed since this action was selected; refresh the list and try again";

// A repository whose own configuration names the stasher.
class StashRepo : public TempRepo {
 public:
  StashRepo() {
    git_in(root(), {"config", "user.name", "Stasher"});
    git_in(root(), {"config", "user.email", "stasher@example.invalid"});
  }
  std::string push(const std::string& file, const std::string& content, std::optional<std::string> message = "m") {
    write_file(root() / file, content);
    auto id = git::save_stash(root(), StashPushRequest{std::move(message), false, false});
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : "";
  }
  std::string status() const { return git_in(root(), {"status", "--porcelain", "--ignored"}); }
  std::string stash_list() const { return git_in(root(), {"stash", "list", "--format=%H %gs"}); }
};

TEST(StashList, MatchesGitAndNewestFirst) {
  StashRepo repo;
  auto empty = git::list_stashes(repo.root());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string first = repo.push("README.md", "one\n", "first");
  const std::string second = repo.push("README.md", "two\n", std::nullopt);
  auto listed = git::list_stashes(repo.root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].index, 0u);
  EXPECT_EQ((*listed)[0].oid, second);
  EXPECT_EQ((*listed)[0].message, "On main: WIP");
  EXPECT_EQ((*listed)[1].oid, first);
  EXPECT_EQ((*listed)[1].message, "On main: first");
  EXPECT_EQ(repo.stash_list(), second + " " + (*listed)[0].message + "\n" + first + " " + (*listed)[1].message);
  EXPECT_EQ(to_json_value((*listed)[1]).dump(), R"({"index":1,"message":"On main: first","oid":")" + first + "\"}");
}

TEST(StashList, EntryCheckAcceptsOnlyTheCurrentPair) {
  StashRepo repo;
  const std::string older = repo.push("README.md", "one\n");
  auto handle = git::open_repository(repo.root());
  ASSERT_TRUE(handle);
  EXPECT_TRUE(git::verify_stash_entry(handle->get(), 0, older));
  repo.push("README.md", "two\n");

  std::string upper = older;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::uint64_t, std::string> accepted[] = {{1, older}, {1, upper}};
  for (const auto& [index, id] : accepted) EXPECT_TRUE(git::verify_stash_entry(handle->get(), index, id)) << id;

  const std::pair<std::uint64_t, std::string> stale[] = {{0, older}, {2, older}, {99, older}, {1, std::string(40, '0')}};
  for (const auto& [index, id] : stale) {
    auto refused = git::verify_stash_entry(handle->get(), index, id);
    ASSERT_FALSE(refused) << index;
    EXPECT_EQ(refused.error().text(), kStale);
  }
  auto unparsable = git::verify_stash_entry(handle->get(), 1, "zz" + older.substr(2));
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().text(), kStale);
  EXPECT_NE(unparsable.error().klass, 0);
}

TEST(StashPush, MessageFlagsAndNothingToStash) {
  StashRepo repo;
  auto clean = git::save_stash(repo.root(), StashPushRequest{});
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().text(), "No changes to stash - working directory is clean");

  // Only an ignored file: nothing to stash unless ignored files are included.
  repo.commit_file(".gitignore", "*.log\n", "ignore logs");
  write_file(repo.root() / "debug.log", "x");
  EXPECT_EQ(git::save_stash(repo.root(), StashPushRequest{"m", true, false}).error().text(),
            "No changes to stash - working directory is clean");
  testing::clear_captured_log();
  auto with_ignored = git::save_stash(repo.root(), StashPushRequest{std::string(), false, true});
  ASSERT_TRUE(with_ignored) << with_ignored.error().text();
  EXPECT_TRUE(testing::log_contains("info tolv_studio::git: Stashing changes with message: "));
  EXPECT_FALSE(fs::exists(repo.root() / "debug.log"));
  EXPECT_EQ(repo.stash_list(), *with_ignored + " On main:");

  // Only an untracked file: counts as a change, but libgit2 has nothing to save without the flag.
  write_file(repo.root() / "new.txt", "n");
  auto plain = git::save_stash(repo.root(), StashPushRequest{"m", false, false});
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().code, -1);
  auto untracked = git::save_stash(repo.root(), StashPushRequest{"keep new", true, false});
  ASSERT_TRUE(untracked);
  EXPECT_FALSE(fs::exists(repo.root() / "new.txt"));
  EXPECT_EQ(repo.status(), "");

  write_file(repo.root() / "README.md", "changed\n");
  auto nul = git::save_stash(repo.root(), StashPushRequest{std::string("a\0b", 3), false, false});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "data contained a nul byte that could not be represented as a string");
  EXPECT_EQ(git::list_stashes(repo.root())->size(), 2u);
}

TEST(StashPush, StagedChangesComeBackStagedAndRefusedDuringMerge) {
  StashRepo repo;
  write_file(repo.root() / "staged.txt", "s\n");
  git_in(repo.root(), {"add", "staged.txt"});
  const std::string id = *git::save_stash(repo.root(), StashPushRequest{"idx", false, false});
  EXPECT_EQ(repo.status(), "");
  ASSERT_TRUE(git::apply_stash(repo.root(), 0, id));
  EXPECT_EQ(repo.status(), "A  staged.txt");
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), id);

  git_in(repo.root(), {"reset", "-q", "--hard"});
  git_in(repo.root(), {"checkout", "-q", "-b", "side"});
  repo.commit_file("README.md", "side\n", "side");
  git_in(repo.root(), {"checkout", "-q", "main"});
  repo.commit_file("README.md", "main\n", "main");
  EXPECT_FALSE(git_try(repo.root(), {"merge", "side"}));
  auto refused = git::save_stash(repo.root(), StashPushRequest{"m", false, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Cannot stash changes while Git operation Merge is in progress. Finish or abort the operation first.");
}

// A staged edit of a tracked file comes back staged, the edit made after it unstaged, by apply
// and by pop alike; untrimmed porcelain tells "M " from " M".
TEST(StashPush, StagedAndUnstagedEditsOfOneFileComeBackWhereTheyWere) {
  using Restore = std::function<git::GitStatus(const fs::path&, std::uint64_t, const std::string&)>;
  const std::pair<const char*, Restore> restores[] = {
      {"apply", [](const fs::path& root, std::uint64_t index, const std::string& id) { return git::apply_stash(root, index, id); }},
      {"pop", [](const fs::path& root, std::uint64_t index, const std::string& id) { return git::pop_stash(root, index, id); }},
  };
  for (const auto& [name, restore] : restores) {
    SCOPED_TRACE(name);
    StashRepo repo;
    repo.commit_file("other.txt", "other\n", "other");
    write_file(repo.root() / "README.md", "staged\n");
    write_file(repo.root() / "other.txt", "staged other\n");
    git_in(repo.root(), {"add", "README.md", "other.txt"});
    write_file(repo.root() / "README.md", "staged\nthen edited\n");
    const std::string before = testing::status_porcelain(repo.root());
    ASSERT_EQ(before, "MM README.md\nM  other.txt\n");
    const std::string staged_diff = git_in(repo.root(), {"diff", "--cached"});

    const std::string id = *git::save_stash(repo.root(), StashPushRequest{"both", false, false});
    EXPECT_EQ(testing::status_porcelain(repo.root()), "");
    ASSERT_TRUE(restore(repo.root(), 0, id));
    EXPECT_EQ(testing::status_porcelain(repo.root()), before);
    EXPECT_EQ(git_in(repo.root(), {"diff", "--cached"}), staged_diff);
    EXPECT_EQ(testing::read_text(repo.root() / "README.md"), "staged\nthen edited\n");
  }
}

TEST(StashPop, ConflictKeepsTheStashAndSuccessRemovesIt) {
  StashRepo repo;
  const std::string id = repo.push("README.md", "stashed\n");
  write_file(repo.root() / "README.md", "local\n");
  auto conflict = git::pop_stash(repo.root(), 0, id);
  ASSERT_FALSE(conflict);
  EXPECT_NE(conflict.error().klass, 0);
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), id);

  git_in(repo.root(), {"checkout", "--", "README.md"});
  ASSERT_TRUE(git::pop_stash(repo.root(), 0, id));
  EXPECT_EQ(git_in(repo.root(), {"stash", "list"}), "");
  EXPECT_EQ(repo.status(), "M README.md");
  EXPECT_EQ(git::pop_stash(repo.root(), 0, id).error().text(), kStale);
}

// libgit2 fails half-way through writing a conflicted file whose 255-byte name leaves no room
// for its lock file's: the apply or pop answers that error with the files, the index and the
// stash as they were, an unrelated local change included.
TEST(StashPop, WriteFailingHalfWayPutsEverythingBack) {
  const std::string long_name = std::string(251, 'l') + ".txt";
  for (bool pop : {false, true}) {
    SCOPED_TRACE(pop ? "pop" : "apply");
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file(long_name, "base\n", "long");
    repo.commit_file("notes.txt", "notes\n", "notes");
    write_file(root / long_name, "stashed\n");
    write_file(root / "README.md", "stashed readme\n");
    write_file(root / "new.txt", "stashed new file\n");
    git_in(root, {"stash", "-q", "-u"});
    const std::string id = git_in(root, {"rev-parse", "stash@{0}"});
    repo.commit_file(long_name, "later\n", "later");
    write_file(root / "notes.txt", "my unstaged notes\n");
    const std::string status = testing::status_porcelain(root);

    auto restored = pop ? git::pop_stash(root, 0, id) : git::apply_stash(root, 0, id);
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().text().find("File name too long"), std::string::npos) << restored.error().text();
    EXPECT_EQ(testing::status_porcelain(root), status);
    EXPECT_EQ(git_in(root, {"diff", "--cached"}), "");
    EXPECT_EQ(testing::read_text(root / long_name), "later\n");
    EXPECT_EQ(testing::read_text(root / "README.md"), "hello\n");
    EXPECT_EQ(testing::read_text(root / "notes.txt"), "my unstaged notes\n");
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_EQ(git_in(root, {"stash", "list", "--format=%H"}), id);
  }
}

TEST(StashDrop, StalePairDropsNothingAndWorksDuringRebase) {
  StashRepo repo;
  const std::string older = repo.push("README.md", "one\n");
  const std::string newer = repo.push("README.md", "two\n");
  EXPECT_EQ(git::drop_stash(repo.root(), 0, older).error().text(), kStale);
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), newer + "\n" + older);

  fs::create_directories(repo.root() / ".git/rebase-merge");
  ASSERT_TRUE(git::drop_stash(repo.root(), 1, older));
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), newer);
  fs::remove_all(repo.root() / ".git/rebase-merge");
}

TEST(StashBranch, NameChecks) {
  const std::pair<const char*, const char*> accepted[] = {{"  feature/x \t", "feature/x"}, {"topic", "topic"}};
  for (const auto& [given, used] : accepted) EXPECT_EQ(*git::check_stash_branch_name(given), used);
  const std::string refusals[] = {"", "   ", "-x", "a..b", std::string("a\0b", 3), "bad name", "x.lock"};
  for (const auto& refused : refusals) {
    auto name = git::check_stash_branch_name(refused);
    ASSERT_FALSE(name) << refused;
    EXPECT_EQ(name.error().text(), "Invalid branch name");
  }
}

TEST(StashBranch, CreatesBranchAtStashBaseOrKeepsStashOnFailure) {
  StashRepo repo;
  const std::string base = repo.head();
  const std::string id = repo.push("README.md", "stashed\n");
  repo.commit_file("other.txt", "o\n", "later");

  write_file(repo.root() / "dirty.txt", "d");
  EXPECT_EQ(git::branch_from_stash(repo.root(), 0, id, "from-stash").error().text(),
            "Cannot integrate changes: working tree, index, or untracked files have changes");
  fs::remove(repo.root() / "dirty.txt");

  auto existing = git::branch_from_stash(repo.root(), 0, id, "main");
  ASSERT_FALSE(existing);
  EXPECT_NE(existing.error().text().find("main"), std::string::npos);
  EXPECT_EQ(git_in(repo.root(), {"stash", "list", "--format=%H"}), id);

  ASSERT_TRUE(git::branch_from_stash(repo.root(), 0, id, "from-stash"));
  EXPECT_EQ(git_in(repo.root(), {"branch", "--show-current"}), "from-stash");
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "HEAD"}), base);
  EXPECT_EQ(git_in(repo.root(), {"stash", "list"}), "");
  EXPECT_EQ(repo.status(), "M README.md");
}

}  // namespace
}  // namespace tolv
