// The words a merge records, checked against `git` on a twin: each case is set up once, copied,
// merged by Tolv in one copy and by `git merge` in the other; the commit's message, or at a conflict
// the prepared message and the conflict markers, must be git's.
#include <gtest/gtest.h>

#include <functional>

#include "git/merge/merge_core.h"
#include "git/merge/merge_message.h"
#include "git/merge/squash_merge.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "support/merge_fixture.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::MergeRepo;
using testing::read_text;
using testing::git_try;

// A copy of the repository, same objects and references, made after its set-up.
struct Twin {
  testing::TempDir dir;
  fs::path root = dir.path() / "twin";
  explicit Twin(const fs::path& from) { fs::copy(from, root, fs::copy_options::recursive); }
};

// What a merge left: the last commit's message, or at a conflict the prepared message and the file.
std::string merge_outcome(const fs::path& root, bool conflicts) {
  if (!conflicts) return git_in(root, {"log", "-1", "--format=%B"});
  return read_text(root / ".git" / "MERGE_MSG") + "---\n" + read_text(root / "same.txt");
}

TEST(MergeMessage, MergesRecordGitsWords) {
  struct Row {
    const char* name;
    bool conflicts;
    // Prepares the repository and answers the text the merge is asked for.
    std::function<std::string(MergeRepo&, const std::string& feature)> prepare;
  };
  const auto on_dev = [](MergeRepo& repo) { git_in(repo.root(), {"checkout", "-q", "-b", "dev"}); };
  const Row rows[] = {
      {"a branch into main", false, [](MergeRepo&, const std::string&) { return std::string("feature"); }},
      {"a branch into another branch", false,
       [&](MergeRepo& repo, const std::string&) {
         on_dev(repo);
         return std::string("feature");
       }},
      {"a branch by its full name", false,
       [&](MergeRepo& repo, const std::string&) {
         on_dev(repo);
         return std::string("refs/heads/feature");
       }},
      {"a remote-tracking branch", false,
       [&](MergeRepo& repo, const std::string& feature) {
         git_in(repo.root(), {"update-ref", "refs/remotes/origin/feature", feature});
         on_dev(repo);
         return std::string("origin/feature");
       }},
      {"a tag", false,
       [&](MergeRepo& repo, const std::string& feature) {
         git_in(repo.root(), {"tag", "v1", feature});
         return std::string("v1");
       }},
      {"an annotated tag, with its message", false,
       [&](MergeRepo& repo, const std::string& feature) {
         git_in(repo.root(), {"tag", "-a", "-m", "Release one", "v1", feature});
         on_dev(repo);
         return std::string("v1");
       }},
      {"a commit id", false,
       [&](MergeRepo& repo, const std::string& feature) {
         on_dev(repo);
         return feature;
       }},
      {"an abbreviated commit id", false, [](MergeRepo&, const std::string& feature) { return feature.substr(0, 9); }},
      {"a branch matched by merge.suppressDest", false,
       [&](MergeRepo& repo, const std::string&) {
         git_in(repo.root(), {"config", "merge.suppressDest", "de*"});
         on_dev(repo);
         return std::string("feature");
       }},
      {"into main when merge.suppressDest names others", false,
       [&](MergeRepo& repo, const std::string&) {
         git_in(repo.root(), {"config", "merge.suppressDest", "release"});
         return std::string("feature");
       }},
      {"with merge.log", false,
       [&](MergeRepo& repo, const std::string&) {
         git_in(repo.root(), {"config", "merge.log", "true"});
         return std::string("feature");
       }},
      {"a branch stopped at a conflict", true,
       [&](MergeRepo& repo, const std::string&) {
         on_dev(repo);
         return std::string("feature");
       }},
      {"a remote-tracking branch stopped at a conflict", true,
       [&](MergeRepo& repo, const std::string& feature) {
         git_in(repo.root(), {"update-ref", "refs/remotes/origin/feature", feature});
         return std::string("origin/feature");
       }},
      {"a commit id stopped at a conflict", true, [](MergeRepo&, const std::string& feature) { return feature; }},
      {"a conflict in diff3 style", true,
       [&](MergeRepo& repo, const std::string&) {
         git_in(repo.root(), {"config", "merge.conflictStyle", "diff3"});
         return std::string("feature");
       }},
      {"a conflict under core.commentChar", true,
       [&](MergeRepo& repo, const std::string&) {
         git_in(repo.root(), {"config", "core.commentChar", ";"});
         return std::string("feature");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MergeRepo repo;
    testing::write_file(repo.root() / "same.txt", "base\n");
    git_in(repo.root(), {"add", "same.txt"});
    git_in(repo.root(), {"commit", "-q", "-m", "Base"});
    const std::string feature = repo.commit_on("feature", "same.txt", "theirs\n", "Theirs");
    repo.commit_file(row.conflicts ? "same.txt" : "other.txt", "ours\n", "Ours");
    const std::string text = row.prepare(repo, feature);
    Twin twin(repo.root());

    auto merged = merge_core(repo.root(), text, false);
    EXPECT_EQ(static_cast<bool>(merged), !row.conflicts) << (merged ? "" : merged.error().text());
    EXPECT_EQ(git_try(twin.root, {"merge", "--no-edit", text}), !row.conflicts);
    EXPECT_EQ(merge_outcome(repo.root(), row.conflicts), merge_outcome(twin.root, row.conflicts));
  }
}

// A squash merge stopped at a conflict labels the merged side with the name it was given, as git does.
TEST(MergeMessage, SquashConflictLabelsTheSideByItsName) {
  MergeRepo repo;
  const std::string feature = repo.commit_on("feature", "same.txt", "theirs\n", "Theirs");
  repo.commit_file("same.txt", "ours\n", "Ours");
  git_in(repo.root(), {"update-ref", "refs/remotes/origin/feature", feature});
  for (const std::string& text : std::vector<std::string>{"feature", "origin/feature", feature}) {
    SCOPED_TRACE(text);
    Twin twin(repo.root());
    ASSERT_FALSE(squash_merge_with_git(repo.root(), text));
    EXPECT_FALSE(git_try(twin.root, {"merge", "--squash", text}));
    EXPECT_EQ(read_text(repo.root() / "same.txt"), read_text(twin.root / "same.txt"));
    git_in(repo.root(), {"reset", "-q", "--hard"});
  }
}

// A cherry-pick or revert stopped at a conflict labels its sides and prepares its message as git.
TEST(MergeMessage, PickAndRevertConflictsAreLabelledAsGitLabelsThem) {
  struct Row {
    const char* name;
    ApplyKind kind;
  };
  for (const Row& row : {Row{"cherry-pick", ApplyKind::CherryPick}, Row{"revert", ApplyKind::Revert}}) {
    SCOPED_TRACE(row.name);
    MergeRepo repo;
    git_in(repo.root(), {"config", "merge.conflictStyle", "diff3"});
    testing::write_file(repo.root() / "same.txt", "base\n");
    git_in(repo.root(), {"add", "same.txt"});
    git_in(repo.root(), {"commit", "-q", "-m", "Base"});
    const std::string applied = repo.commit_on("feature", "same.txt", "theirs\n", "Their change\n\nWith a body.");
    if (row.kind == ApplyKind::Revert) git_in(repo.root(), {"merge", "-q", "feature"});
    repo.commit_file("same.txt", "ours\n", "Ours");
    Twin twin(repo.root());

    const bool pick = row.kind == ApplyKind::CherryPick;
    ASSERT_FALSE(pick ? cherry_pick_onto_head(repo.root(), applied, std::nullopt)
                      : revert_onto_head(repo.root(), applied, std::nullopt));
    EXPECT_FALSE(git_try(twin.root, {pick ? "cherry-pick" : "revert", "--no-edit", applied}));
    EXPECT_EQ(merge_outcome(repo.root(), true), merge_outcome(twin.root, true));
  }
}

TEST(MergeMessage, FetchHeadUrlIsTheUrlGitsFetchRecords) {
  const std::pair<const char*, const char*> rows[] = {
      {"../up.git/", "../up"},
      {"/srv/repos/up.git", "/srv/repos/up"},
      {"https://user:secret@example.com/team/up.git", "https://example.com/team/up"},
      {"ssh://git@example.com:2222/up.git/", "ssh://example.com:2222/up"},
      {"git@example.com:team/up.git", "example.com:team/up"},
      {"https://example.com/a@b/up", "https://example.com/a@b/up"},
      {"/srv/a@b:c/up", "/srv/a@b:c/up"},
      {"x.git", "x.git"},
      {"ab.git", "ab"},
  };
  for (const auto& [url, recorded] : rows) EXPECT_EQ(fetch_head_url(url), recorded) << url;
}

}  // namespace
}  // namespace tolv::git
