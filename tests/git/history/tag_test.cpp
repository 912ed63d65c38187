// Suites: CollectTags, WriteTags, RemoveTag
// Tag listing, creation and deletion, checked against `git tag` and `git for-each-ref`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "git/core/libgit2.h"
#include "git/history/tag_list.h"
#include "git/history/tag_write.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

// A repository whose own configuration names the tagger for `git tag --annotate`.
struct TagRepo : TempRepo {
  // This identity differs from the one git_in uses, so a tag's tagger shows which of the two made
  // it.
  TagRepo() {
    git_in(root(), {"config", "user.name", "Tag Maker"});
    git_in(root(), {"config", "user.email", "tags@example.invalid"});
  }
};

// A set leaves the order of the lines out of the comparison.
std::set<std::string> line_set(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(CollectTags, MatchesForEachRef) {
  TagRepo repo;
  const std::string head = repo.head();
  EXPECT_TRUE(collect_tags(repo.root())->empty());
  git_in(repo.root(), {"tag", "light"});
  git_in(repo.root(), {"tag", "-a", "-m", "Release one", "v1"});
  // Tags need not point to commits: this one names a tree, and "nested" below names another tag
  // object.
  git_in(repo.root(), {"tag", "tree-tag", "HEAD^{tree}"});
  git_in(repo.root(), {"tag", "-a", "-m", "outer", "nested", "v1"});
  git_in(repo.root(), {"tag", "packed"});
  // After this the tags are read from the packed-refs file and no longer from one file each.
  git_in(repo.root(), {"pack-refs", "--all"});

  auto tags = collect_tags(repo.root());
  ASSERT_TRUE(tags) << tags.error().text();
  std::set<std::string> ours;
  for (const auto& tag : *tags) {
    // The id is that of the object the reference names. For an annotated tag that is the tag
    // object, not the commit behind it.
    ours.insert(tag.name + " " + tag.oid + " " + (tag.is_annotated ? "tag" : "other"));
    EXPECT_TRUE(tag.name_is_utf8);
  }
  const auto git = line_set(git_in(repo.root(), {"for-each-ref", "refs/tags",
                                                 "--format=%(refname:lstrip=2) %(objectname) %(objecttype)"}));
  std::set<std::string> expected;
  for (auto line : git) {
    // Git prints the type of the object as the last word. Anything but "tag" is folded into one
    // word, so "light <id> commit" and "tree-tag <id> tree" both end in "other", as in the set
    // built from our list.
    if (!line.ends_with(" tag")) line = line.substr(0, line.rfind(' ')) + " other";
    expected.insert(line);
  }
  EXPECT_EQ(ours, expected);

  for (const auto& tag : *tags) {
    if (tag.name == "v1") {
      EXPECT_EQ(tag.message, "Release one\n");
      // The identity of git_in wins over the repository's configuration here.
      EXPECT_EQ(tag.tagger, "Tolv Test <test@example.invalid>");  // git_in's identity
      EXPECT_NE(tag.oid, head);
    } else if (tag.name == "light") {
      EXPECT_EQ(tag.oid, head);
      // A lightweight tag has no object to hold a message or tagger, so both are absent rather
      // than empty strings.
      EXPECT_FALSE(tag.message);
      EXPECT_FALSE(tag.tagger);
    }
  }
  // Same list, same order, on a second call.
  auto again = collect_tags(repo.root());
  ASSERT_EQ(again->size(), tags->size());
  for (std::size_t i = 0; i < tags->size(); ++i) EXPECT_EQ((*again)[i].name, (*tags)[i].name);
}

TEST(CollectTags, NamesAndTextThatAreNotUtf8) {
  TagRepo repo;
  const std::string head = repo.head();
  // The literal is split because "\xff1" would be read as one longer escape. The reference is
  // written straight to its file, so the raw byte gets into the name without a git command in
  // between.
  testing::write_file(repo.root() / ".git/refs/tags" / std::string("v\xff" "1"), head + "\n");
  // FF stands in the tagger and FE in the message, so each field shows on its own that bad bytes
  // are replaced.
  const std::string object = "object " + head + "\ntype commit\ntag odd\ntagger \xff <t@x> 1700000000 +0000\n\n\xfe\n";
  const std::string tag_id = [&] {
    const auto file = repo.dir() / "tag-object";
    testing::write_file(file, object);
    return git_in(repo.root(), {"hash-object", "-t", "tag", "-w", "--literally", file.string()});
  }();
  git_in(repo.root(), {"update-ref", "refs/tags/odd", tag_id});

  auto tags = collect_tags(repo.root());
  ASSERT_TRUE(tags) << tags.error().text();
  ASSERT_EQ(tags->size(), 2u);
  for (const auto& tag : *tags) {
    // The flag, not the position, tells the two tags apart, so the test does not depend on their
    // order.
    if (tag.name_is_utf8) {
      EXPECT_EQ(tag.name, "odd");
      EXPECT_TRUE(tag.is_annotated);
      EXPECT_EQ(tag.message, "\xEF\xBF\xBD\n");
      EXPECT_EQ(tag.tagger, "\xEF\xBF\xBD <t@x>");
    } else {
      // A name shows its bad byte as an escape, not as U+FFFD like the texts above: the result is
      // the six characters v, backslash, x, f, f, 1.
      EXPECT_EQ(tag.name, "v\\xff1");
    }
  }
}

// A tag created and deleted beside the listing (as another program does) never takes the others
// out of the list: a walk that stopped at the vanished file is walked again.
TEST(CollectTags, ATagComingAndGoingBesideTheListingLeavesTheOthersListed) {
  // The churn thread calls libgit2 directly: set up before it starts, as libgit2 asks and as every
  // entry of the program does before its first call.
  ensure_libgit2();
  // The tag v1 must be there before the thread starts and is never touched by it, so every list
  // has to contain it.
  TagRepo repo;
  git_in(repo.root(), {"tag", "-a", "-m", "kept", "v1"});
  git_oid head{};
  ASSERT_EQ(git_oid_fromstr(&head, repo.head().c_str()), 0);
  std::atomic<bool> done{false};
  // The thread opens its own repository handle, as libgit2 objects are not meant to be used from
  // two threads at once.
  std::thread churn([&] {
    Repository other;
    if (git_repository_open(out(other), repo.root().c_str()) != 0) return;
    while (!done) {
      Reference made;
      // The 1 is the force flag, so a leftover "extra" is overwritten. Each round creates the
      // reference and then deletes it, which makes its file appear and vanish during the listing.
      if (git_reference_create(out(made), other.get(), "refs/tags/extra", &head, 1, nullptr) == 0) {
        git_reference_delete(made.get());
      }
    }
  });
  int short_lists = 0;
  // The listing has to meet the deletion at the right moment, which happens by chance, hence the
  // many rounds. Short lists are counted, so a failure also tells how often it happened.
  for (int round = 0; round < 1500; ++round) {
    auto tags = collect_tags(repo.root());
    ASSERT_TRUE(tags) << tags.error().text();
    const bool listed = std::any_of(tags->begin(), tags->end(), [](const TagInfo& tag) { return tag.name == "v1"; });
    if (!listed) ++short_lists;
  }
  // The thread loops until it sees this flag, so it must be set before the join or the join would
  // never return.
  done = true;
  churn.join();
  EXPECT_EQ(short_lists, 0) << "lists without v1";
}

TEST(WriteTags, LightweightTargetsAndRefusals) {
  TagRepo repo;
  const std::string first = repo.head();
  const std::string second = repo.commit_file("a.txt", "a\n", "Second");
  git_in(repo.root(), {"tag", "-a", "-m", "annotated", "ann", first});

  // The target may be any revision: HEAD, a full id and a branch name are tried in turn.
  EXPECT_EQ(*write_lightweight_tag(repo.root(), "at-head", "HEAD"), second);
  EXPECT_EQ(*write_lightweight_tag(repo.root(), "at-first", first), first);
  EXPECT_EQ(*write_lightweight_tag(repo.root(), "release/1.0", "main"), second);
  const std::string ann = git_in(repo.root(), {"rev-parse", "refs/tags/ann"});
  // The revision "ann" is not followed to its commit: the new tag names the tag object itself.
  EXPECT_EQ(*write_lightweight_tag(repo.root(), "of-ann", "ann"), ann);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "refs/tags/of-ann"}), ann);

  EXPECT_EQ(write_lightweight_tag(repo.root(), "at-first", "HEAD").error().text(),
            "tag already exists; class=Tag (13); code=Exists (-4)");
  // The refused call must not have moved the existing tag to HEAD.
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "refs/tags/at-first"}), first);
  EXPECT_EQ(write_lightweight_tag(repo.root(), "x", "nope").error().text(),
            "revspec 'nope' not found; class=Reference (4); code=NotFound (-3)");
  // The length of 6 keeps the NUL and the x after it. Cut at the NUL, the text would be plain HEAD
  // and would resolve.
  EXPECT_EQ(write_lightweight_tag(repo.root(), "x", std::string("HEAD\0x", 6)).error().text(),
            "data contained a nul byte that could not be represented as a string");
  for (const std::string& bad : std::vector<std::string>{"", "a b", "a..b", "a/", "a.lock", "a~1", std::string("a\0b", 3)}) {
    // The target "nope" does not exist either, so getting the name error proves that the name is
    // checked before the target is looked up.
    EXPECT_EQ(write_lightweight_tag(repo.root(), bad, "nope").error().text(), "Invalid tag name") << bad;
    EXPECT_EQ(write_annotated_tag(repo.root(), bad, "nope", "m").error().text(), "Invalid tag name") << bad;
  }
  // A leading dash gives another message than the names above: it passes that first check and is
  // refused later, as a tag name.
  EXPECT_EQ(write_lightweight_tag(repo.root(), "-dash", "HEAD").error().text(),
            "'-dash' is not a valid tag name; class=Tag (13)");

  // A tag named HEAD would make the revision HEAD ambiguous: neither kind is made.
  EXPECT_EQ(write_lightweight_tag(repo.root(), "HEAD", "HEAD").error().text(),
            "'HEAD' is not a valid tag name; class=Tag (13)");
  EXPECT_EQ(write_annotated_tag(repo.root(), "HEAD", "HEAD", "m").error().text(),
            "'HEAD' is not a valid tag name; class=Tag (13)");
  // The reference is looked up by its full name, as the short name HEAD would find the real HEAD.
  EXPECT_FALSE(testing::git_try(repo.root(), {"show-ref", "--verify", "-q", "refs/tags/HEAD"}));
}

TEST(WriteTags, AnnotatedTagMessageOfAnySize) {
  TagRepo repo;
  std::string message;
  while (message.size() < 300000) message += "A line of a long release note, " + std::to_string(message.size()) + "\n";
  // The last newline is removed because git_in trims it from the output, and the two texts could
  // not be equal otherwise.
  message.pop_back();
  // The message is over 300000 bytes, more than Linux accepts as a single command argument (131072
  // bytes), so it could not be handed to git that way.
  auto id = write_annotated_tag(repo.root(), "big", "HEAD", message);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(git_in(repo.root(), {"tag", "-l", "--format=%(contents)", "big"}), message);
}

TEST(WriteTags, AnnotatedTagUsesResolvedTargetAndExactMessage) {
  TagRepo repo;
  const std::string first = repo.head();
  // The leading dash must not be taken for an option, and the second line must arrive unchanged.
  const std::string message = "-starts with a dash\nsecond line";
  auto id = write_annotated_tag(repo.root(), "v2", "HEAD", message);
  ASSERT_TRUE(id) << id.error().text();
  // HEAD moves on after the tag was made, so the checks below tell a target fixed at creation from
  // one that follows HEAD.
  repo.commit_file("b.txt", "b\n", "Moves HEAD");
  EXPECT_EQ(*id, git_in(repo.root(), {"rev-parse", "refs/tags/v2"}));
  // The returned id is that of the tag object; v2^{commit} leads from it to the tagged commit.
  EXPECT_NE(*id, first);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "v2^{commit}"}), first);
  EXPECT_EQ(git_in(repo.root(), {"tag", "-l", "--format=%(contents)", "v2"}), message);
  // Here the tagger comes from the repository's configuration, unlike for the tags made through
  // git_in.
  EXPECT_EQ(git_in(repo.root(), {"tag", "-l", "--format=%(taggername) %(taggeremail)", "v2"}),
            "Tag Maker <tags@example.invalid>");

  auto listed = collect_tags(repo.root());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().is_annotated);
  EXPECT_EQ(listed->front().oid, *id);

  EXPECT_EQ(write_annotated_tag(repo.root(), "v2", "HEAD", "again").error().text(), "Tag 'v2' already exists");
  git_in(repo.root(), {"tag", "light"});
  // A lightweight tag blocks the name just as an annotated one does.
  EXPECT_EQ(write_annotated_tag(repo.root(), "light", "HEAD", "m").error().text(), "Tag 'light' already exists");
  EXPECT_EQ(write_annotated_tag(repo.root(), "v3", "nope", "m").error().text(),
            "revspec 'nope' not found; class=Reference (4); code=NotFound (-3)");
}

TEST(RemoveTag, DeletesOnlyTheTagReference) {
  TagRepo repo;
  git_in(repo.root(), {"tag", "light"});
  git_in(repo.root(), {"tag", "-a", "-m", "m", "ann"});
  EXPECT_TRUE(remove_tag(repo.root(), "light"));
  EXPECT_TRUE(remove_tag(repo.root(), "ann"));
  EXPECT_EQ(git_in(repo.root(), {"tag", "-l"}), "");
  // A second removal is an error and not a silent success.
  EXPECT_EQ(remove_tag(repo.root(), "light").error().text(),
            "reference 'refs/tags/light' not found; class=Reference (4); code=NotFound (-3)");
  // Joined to refs/tags/ this name would lead to refs/heads/main. It must be refused, and the next
  // line makes sure the branch is still there.
  EXPECT_FALSE(remove_tag(repo.root(), "../heads/main"));
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "--verify", "refs/heads/main"}), repo.head());
  // The NUL is reported as such; cut there, the name would be "a" and the error a different one.
  EXPECT_EQ(remove_tag(repo.root(), std::string("a\0b", 3)).error().text(),
            "data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace tolv::git
