// Suites: Fetch, NetworkFailure
// Fetching from one or every remote, with pruning and the per-remote failure summary.
#include "git/remotes/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/core/repository_open.h"
#include "git/remotes/network_failure.h"
#include "git/remotes/tracking_tips.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/remote_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::git_try;
using testing::RemoteFixture;

TEST(Fetch, NoRemotesConfigured) {
  testing::TempRepo repo;
  auto outcome = fetch_from_remotes(repo.root(), std::nullopt, false, std::nullopt, write_turn_held);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "No remotes configured");
}

TEST(Fetch, FailingRemoteDoesNotStopTheOthers) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  const std::string tip = RemoteFixture::commit(other, "a.txt", "a\n", "New on main");
  git_in(other, {"push", "-q", "origin", "main"});
  // Remotes come in name order: a-first, b-broken, c-last.
  git_in(fx.work(), {"remote", "add", "a-first", fx.origin_url()});
  git_in(fx.work(), {"remote", "add", "b-broken", "file://" + (fx.dir() / "missing.git").string()});
  git_in(fx.work(), {"remote", "rename", "origin", "c-last"});

  auto outcome = fetch_from_remotes(fx.work(), std::nullopt, false, std::nullopt, write_turn_held);
  ASSERT_FALSE(outcome);
  const std::string text = outcome.error().text();
  EXPECT_TRUE(text.starts_with("Fetch failed for 1 remote(s): b-broken: ")) << text;
  EXPECT_TRUE(text.ends_with(". Successfully fetched: a-first, c-last.")) << text;
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/a-first/main"}), tip);
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/c-last/main"}), tip);

  auto all_failed = fetch_from_remotes(fx.work(), std::string("b-broken"), false, std::nullopt, write_turn_held);
  ASSERT_FALSE(all_failed);
  EXPECT_EQ(all_failed.error().text().find("Successfully fetched"), std::string::npos);
}

TEST(Fetch, UnknownOrEmptyRemoteNameIsOneFailedRemote) {
  RemoteFixture fx;
  for (const std::string name : {"nope", ""}) {
    auto outcome = fetch_from_remotes(fx.work(), name, false, std::nullopt, write_turn_held);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().text().starts_with("Fetch failed for 1 remote(s): " + name + ": ")) << outcome.error().text();
    EXPECT_EQ(outcome.error().text().find("class="), std::string::npos);
  }
}

TEST(Fetch, PruneByArgumentOrByConfiguration) {
  RemoteFixture fx;
  git_in(fx.work(), {"push", "-q", "origin", "main:gone"});
  git_in(fx.work(), {"fetch", "-q", "origin"});
  git_in(fx.origin(), {"branch", "-D", "gone"});

  ASSERT_TRUE(fetch_from_remotes(fx.work(), std::string("origin"), false, std::nullopt, write_turn_held));
  EXPECT_TRUE(git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}));

  git_in(fx.work(), {"config", "fetch.prune", "true"});
  ASSERT_TRUE(fetch_from_remotes(fx.work(), std::string("origin"), false, std::nullopt, write_turn_held));
  EXPECT_FALSE(git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/gone"}));

  git_in(fx.work(), {"config", "fetch.prune", "false"});
  git_in(fx.work(), {"push", "-q", "origin", "main:gone2"});
  git_in(fx.work(), {"fetch", "-q", "origin"});
  git_in(fx.origin(), {"branch", "-D", "gone2"});
  ASSERT_TRUE(fetch_from_remotes(fx.work(), std::nullopt, true, std::nullopt, write_turn_held));
  EXPECT_FALSE(git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/gone2"}));
}

TEST(Fetch, OverSmartHttp) {
  RemoteFixture fx;
  testing::GitHttpServer server(fx.dir());
  auto other = fx.make_clone("other");
  const std::string tip = RemoteFixture::commit(other, "b.txt", "b\n", "Over HTTP");
  git_in(other, {"push", "-q", "origin", "main"});
  git_in(fx.work(), {"remote", "add", "web", server.url("origin.git")});
  ASSERT_TRUE(fetch_from_remotes(fx.work(), std::string("web"), false, std::nullopt, write_turn_held));
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/web/main"}), tip);
}

// The write turn comes once, after every transfer (the objects are there) and before any reference
// moved; a refused turn leaves the references and FETCH_HEAD as they were.
TEST(Fetch, TransfersFirstThenWritesUnderTheTurn) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  git_in(fx.work(), {"remote", "add", "second", fx.origin_url()});
  const std::string before = git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"});
  const std::string tip = RemoteFixture::commit(other, "a.txt", "a\n", "New on main");
  git_in(other, {"push", "-q", "origin", "main"});
  const auto fetch_head = fx.work() / ".git" / "FETCH_HEAD";
  std::filesystem::remove(fetch_head);

  int turns = 0;
  auto refused = fetch_from_remotes(fx.work(), std::nullopt, false, std::nullopt, [&]() -> GitStatus {
    ++turns;
    EXPECT_TRUE(git_try(fx.work(), {"cat-file", "-e", tip + "^{commit}"}));
    EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"}), before);
    EXPECT_FALSE(git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/second/main"}));
    return fail(GitError::generic("stopped before writing"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "stopped before writing");
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"}), before);
  EXPECT_FALSE(std::filesystem::exists(fetch_head));

  ASSERT_TRUE(fetch_from_remotes(fx.work(), std::nullopt, false, std::nullopt, [&]() -> GitStatus {
    ++turns;
    return ok_unit;
  }));
  EXPECT_EQ(turns, 2);
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"}), tip);
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/second/main"}), tip);
  EXPECT_TRUE(std::filesystem::exists(fetch_head));
}

// What a reference ends with when something else moves it while the fetch transfers: the test's
// `meanwhile` runs at the fetch's write turn and answers the value the reference must end with.
struct Race {
  const char* name;
  bool prune;
  const char* ref;
  // Run before the fetch; answers what to do at its write turn.
  std::function<std::function<std::optional<std::string>()>(const std::filesystem::path& work,
                                                            const std::filesystem::path& other)>
      setup;
};

std::optional<std::string> value_of(const std::filesystem::path& repo, const std::string& ref) {
  if (!git_try(repo, {"rev-parse", "--verify", "-q", ref})) return std::nullopt;
  return git_in(repo, {"rev-parse", ref});
}

// A reference moved while the fetch transferred (a push recorded it, or the user's own fetch)
// keeps that value, as Git's fetch keeps it, even where the fetch brought a descendant of it.
TEST(Fetch, KeepsTrackingReferencesMovedDuringTheTransfer) {
  using Path = std::filesystem::path;
  const Race races[] = {
      {"a push made during the transfer", false, "refs/remotes/origin/main",
       [](const Path& work, const Path&) {
         return [work]() -> std::optional<std::string> {
           const std::string pushed = RemoteFixture::commit(work, "p.txt", "p\n", "Pushed meanwhile");
           git_in(work, {"push", "-q", "origin", "main"});
           return pushed;
         };
       }},
      {"the user's own fetch of a newer tip", false, "refs/remotes/origin/main",
       [](const Path& work, const Path& other) {
         RemoteFixture::commit(other, "a.txt", "a\n", "Seen by the fetch");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work, other]() -> std::optional<std::string> {
           const std::string newer = RemoteFixture::commit(other, "b.txt", "b\n", "Newer");
           git_in(other, {"push", "-q", "origin", "main"});
           git_in(work, {"fetch", "-q", "origin"});
           return newer;
         };
       }},
      {"an older tip recorded meanwhile", false, "refs/remotes/origin/main",
       [](const Path& work, const Path& other) {
         const std::string older = RemoteFixture::commit(other, "a.txt", "a\n", "Older");
         const std::string tip = RemoteFixture::commit(other, "b.txt", "b\n", "Tip");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work, older]() -> std::optional<std::string> {
           git_in(work, {"update-ref", "refs/remotes/origin/main", older});
           return older;
         };
       }},
      {"a branch pushed during the transfer, with pruning", true, "refs/remotes/origin/feature",
       [](const Path& work, const Path&) {
         return [work]() -> std::optional<std::string> {
           git_in(work, {"push", "-q", "origin", "main:feature"});
           return git_in(work, {"rev-parse", "HEAD"});
         };
       }},
      {"a branch deleted during the transfer", false, "refs/remotes/origin/old",
       [](const Path& work, const Path&) {
         git_in(work, {"push", "-q", "origin", "main:old"});
         return [work]() -> std::optional<std::string> {
           git_in(work, {"push", "-q", "origin", "--delete", "old"});
           return std::nullopt;
         };
       }},
  };
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    RemoteFixture fx;
    testing::GitHttpServer server(fx.dir());
    git_in(fx.origin(), {"config", "http.receivepack", "true"});
    const Path& work = fx.work();
    const Path other = fx.make_clone("other");
    git_in(work, {"remote", "set-url", "origin", server.url("origin.git")});
    auto meanwhile = race.setup(work, other);
    std::optional<std::string> expected;
    ASSERT_TRUE(fetch_from_remotes(work, std::string("origin"), race.prune, std::nullopt, [&]() -> GitStatus {
      expected = meanwhile();
      return ok_unit;
    }));
    EXPECT_EQ(value_of(work, race.ref), expected);
    // The value kept is the remote's branch as it is now, unless another tool wrote an older one.
    if (std::string(race.name) != "an older tip recorded meanwhile") {
      EXPECT_EQ(expected, value_of(fx.origin(), std::string(race.ref).replace(0, 20, "refs/heads/")));
    }
  }
}

// One row of the slow-transfer table: `setup` prepares the repositories before the fetch starts
// (the remote's advertisement is read from them) and answers `meanwhile`, which moves the
// reference while the pack is on its way and answers the value it must keep.
struct SlowRace {
  const char* name;
  bool prune;
  // `git fetch` keeps the change too. It does not for a reference created or one it prunes: it
  // writes a new reference and deletes a pruned one without comparing.
  bool git_keeps;
  const char* ref;
  std::function<std::function<std::optional<std::string>()>(const std::filesystem::path& work,
                                                            const std::filesystem::path& other)>
      setup;
};

const std::vector<SlowRace>& slow_races() {
  using Path = std::filesystem::path;
  static const std::vector<SlowRace> races = {
      {"forward: another tool records a tip between the old and the fetched one", false, true, "refs/remotes/origin/main",
       [](const Path& work, const Path& other) {
         const std::string between = RemoteFixture::commit(other, "a.txt", "a\n", "Between");
         RemoteFixture::commit(other, "b.txt", "b\n", "Fetched");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work, between]() -> std::optional<std::string> {
           git_in(work, {"fetch", "-q", "origin", between});
           git_in(work, {"update-ref", "refs/remotes/origin/main", between});
           return between;
         };
       }},
      {"forward: the user's own push", false, true, "refs/remotes/origin/main",
       [](const Path& work, const Path&) {
         return [work]() -> std::optional<std::string> {
           const std::string pushed = RemoteFixture::commit(work, "p.txt", "p\n", "Pushed meanwhile");
           git_in(work, {"push", "-q", "origin", "main"});
           return pushed;
         };
       }},
      {"back: main rewound and force-pushed", false, true, "refs/remotes/origin/main",
       [](const Path& work, const Path&) {
         const std::string kept = RemoteFixture::commit(work, "k.txt", "k\n", "Kept");
         RemoteFixture::commit(work, "r.txt", "r\n", "Removed later");
         git_in(work, {"push", "-q", "origin", "main"});
         return [work, kept]() -> std::optional<std::string> {
           git_in(work, {"reset", "-q", "--hard", kept});
           git_in(work, {"push", "-q", "-f", "origin", "main"});
           return kept;
         };
       }},
      {"deleted: the branch removed by the user's push", false, true, "refs/remotes/origin/old",
       [](const Path& work, const Path& other) {
         git_in(work, {"push", "-q", "origin", "main:old"});
         RemoteFixture::commit(other, "o.txt", "o\n", "On old");
         git_in(other, {"push", "-q", "origin", "main:old"});
         return [work]() -> std::optional<std::string> {
           git_in(work, {"push", "-q", "origin", "--delete", "old"});
           return std::nullopt;
         };
       }},
      {"created: the branch pushed at an older commit", false, false, "refs/remotes/origin/new",
       [](const Path& work, const Path& other) {
         RemoteFixture::commit(other, "n.txt", "n\n", "On new");
         git_in(other, {"push", "-q", "origin", "main:new"});
         return [work]() -> std::optional<std::string> {
           git_in(work, {"push", "-q", "-f", "origin", "HEAD:refs/heads/new"});
           return git_in(work, {"rev-parse", "HEAD"});
         };
       }},
      {"forced sibling: the user's forced push of another child", false, true, "refs/remotes/origin/main",
       [](const Path& work, const Path& other) {
         RemoteFixture::commit(other, "a.txt", "a\n", "Fetched child");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work]() -> std::optional<std::string> {
           const std::string sibling = RemoteFixture::commit(work, "s.txt", "s\n", "Sibling");
           git_in(work, {"push", "-q", "-f", "origin", "main"});
           return sibling;
         };
       }},
      {"pruned, then pushed again meanwhile", true, false, "refs/remotes/origin/gone",
       [](const Path& work, const Path&) {
         git_in(work, {"push", "-q", "origin", "main:gone"});
         git_in(work, {"push", "-q", "origin", "--delete", "gone"});
         git_in(work, {"update-ref", "refs/remotes/origin/gone", "HEAD"});
         return [work]() -> std::optional<std::string> {
           const std::string again = RemoteFixture::commit(work, "g.txt", "g\n", "Gone again");
           git_in(work, {"push", "-q", "origin", "main:gone"});
           return again;
         };
       }},
  };
  return races;
}

// Runs one row with `start` (a fetch of "origin" in `work`, started while the test waits) behind a
// server that holds the pack; answers the expected value and the value left.
using Started = std::future<void>;
std::pair<std::optional<std::string>, std::optional<std::string>> run_slow_race(
    const SlowRace& race, const std::function<Started(const std::filesystem::path& work, bool prune)>& start) {
  RemoteFixture fx;
  testing::GitHttpServer server(fx.dir());
  git_in(fx.origin(), {"config", "http.receivepack", "true"});
  git_in(fx.origin(), {"config", "uploadpack.allowAnySHA1InWant", "true"});
  const std::filesystem::path& work = fx.work();
  const std::filesystem::path other = fx.make_clone("other");
  git_in(work, {"remote", "set-url", "origin", server.url("origin.git")});
  auto meanwhile = race.setup(work, other);
  // A commit the fetch has to transfer, whatever the row moves.
  RemoteFixture::commit(other, "side.txt", "side\n", "On side");
  git_in(other, {"push", "-q", "origin", "HEAD:refs/heads/side"});

  server.hold_next_pack();
  Started fetched = start(work, race.prune);
  std::optional<std::string> expected;
  if (server.wait_pack_held(std::chrono::seconds(30))) {
    expected = meanwhile();
  } else {
    ADD_FAILURE() << "the fetch never asked for its pack";
  }
  server.release_pack();
  if (fetched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the fetch did not end within 60 s of the pack's release";
    return {expected, std::nullopt};
  }
  fetched.get();
  return {expected, value_of(work, race.ref)};
}

// A fetch moves a reference only from the value it had when the fetch began: a change made while
// the pack is on its way is kept, whichever way it went; `git fetch` in the same race keeps the
// same value.
TEST(Fetch, KeepsEveryChangeMadeDuringASlowTransfer) {
  for (const SlowRace& race : slow_races()) {
    SCOPED_TRACE(race.name);
    auto [expected, tolv] = run_slow_race(race, [](const std::filesystem::path& work, bool prune) {
      return std::async(std::launch::async, [work, prune] {
        EXPECT_TRUE(fetch_from_remotes(work, std::string("origin"), prune, std::nullopt, write_turn_held));
      });
    });
    EXPECT_EQ(tolv, expected) << "Tolv's fetch";
    if (!race.git_keeps) continue;
    auto [git_expected, git] = run_slow_race(race, [](const std::filesystem::path& work, bool prune) {
      return std::async(std::launch::async, [work, prune] {
        std::vector<std::string> args = {"-c", "protocol.version=0", "fetch", "-q", "origin"};
        if (prune) args.push_back("--prune");
        git_try(work, args);  // `git` answers a kept reference with an error
      });
    });
    EXPECT_EQ(git, git_expected) << "git fetch";
  }
}

// The write of a reference that something moves at the last instant, between the fetch's read and
// its write, leaves that move: the write is one compare-and-swap.
TEST(Fetch, TipWriteIsOneCompareAndSwap) {
  struct Case {
    const char* name;
    bool forced;
  } cases[] = {{"a forced write", true}, {"a create", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempRepo repo;
    const std::string first = repo.commit_file("a.txt", "a\n", "first");
    const std::string second = repo.commit_file("b.txt", "b\n", "second");
    const std::string third = repo.commit_file("c.txt", "c\n", "third");
    const std::string name = "refs/remotes/origin/main";
    if (c.forced) git_in(repo.root(), {"update-ref", name, first});
    auto opened = open_repository(repo.root());
    ASSERT_TRUE(opened);
    int hooked = 0;
    auto guard = TipWriteGuard::install(opened->get(), read_reference_values(opened->get()),
                                        [&](const std::string& written) {
                                          ++hooked;
                                          EXPECT_EQ(written, name);
                                          git_in(repo.root(), {"update-ref", name, second});
                                        });
    ASSERT_TRUE(guard);
    git_oid target{};
    ASSERT_EQ(git_oid_fromstr(&target, third.c_str()), 0);
    Reference written;
    EXPECT_EQ(git_reference_create(out(written), opened->get(), name.c_str(), &target, c.forced ? 1 : 0, "fetch"), 0);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(git_in(repo.root(), {"rev-parse", name}), second);

    // A deletion likewise; a reference created since the start is kept as it is.
    Reference held;
    ASSERT_EQ(git_reference_lookup(out(held), opened->get(), name.c_str()), 0);
    git_in(repo.root(), {"update-ref", name, first});
    git_reference_delete(held.get());
    EXPECT_EQ(git_in(repo.root(), {"rev-parse", name}), c.forced ? second : first);
  }
}

TEST(NetworkFailure, AuthenticationHintAndMasking) {
  const std::string https = "https://user:secret@example.invalid/r.git";
  struct Case {
    std::string message;
    std::string url;
    bool has_token;
    std::string expected;
  } cases[] = {
      {"unexpected http status code: 403", "https://example.invalid/r.git", false, kSyncAuthenticationFailed},
      {"failed authentication", "https://example.invalid/r.git", false, kSyncAuthenticationFailed},
      {"no credentials", "https://example.invalid/r.git", false, kSyncAuthenticationFailed},
      {"code 403", "https://example.invalid/r.git", true, "code 403"},
      {"code 403", "ssh://git@example.invalid/r.git", false, "code 403"},
      {"code 403", "HTTPS://example.invalid/r.git", false, "code 403"},
      {"Authentication required", "https://example.invalid/r.git", false, "Authentication required"},
      {"cannot reach " + https, https, true, "cannot reach https://***@example.invalid/r.git"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_failure_message(c.message, c.url, c.has_token), c.expected) << c.message << " " << c.url;
  }
}

}  // namespace
}  // namespace tolv::git
