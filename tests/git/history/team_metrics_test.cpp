// Suites: TeamMetrics, TeamMetricsCommand
// Team metrics on real repositories, checked against what `git log` reports.
#include "git/history/team_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "git/core/libgit2.h"
#include "support/command_host_client.h"
#include "support/git_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::write_file;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Stages `files` and commits them as the given author and committer time (libgit2, so the
// committer time can lie in the past).
void commit_as(const fs::path& root, const std::string& name, const std::string& email, std::int64_t time,
               const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    write_file(root / path, content);
    git_in(root, {"add", "--", path});
  }
  git::ensure_libgit2();
  git::Repository repo;
  ASSERT_EQ(git_repository_open(git::out(repo), root.c_str()), 0);
  git::Index index;
  ASSERT_EQ(git_repository_index(git::out(index), repo.get()), 0);
  git_oid tree_id, commit_id, parent_id;
  ASSERT_EQ(git_index_write_tree(&tree_id, index.get()), 0);
  git::Tree tree;
  ASSERT_EQ(git_tree_lookup(git::out(tree), repo.get(), &tree_id), 0);
  git::Signature signature;
  ASSERT_EQ(git_signature_new(git::out(signature), name.c_str(), email.c_str(), time, 0), 0);
  git::Commit parent;
  std::vector<const git_commit*> parents;
  if (git_reference_name_to_id(&parent_id, repo.get(), "HEAD") == 0) {
    ASSERT_EQ(git_commit_lookup(git::out(parent), repo.get(), &parent_id), 0);
    parents.push_back(parent.get());
  }
  ASSERT_EQ(git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(), nullptr, "change",
                              tree.get(), parents.size(), parents.data()),
            0);
}

struct LogTally {
  std::string name;
  std::uint32_t commits = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::set<std::string> files;
};

// Per author e-mail, from `git log --numstat` over HEAD's history since `since` (committer time).
std::map<std::string, LogTally> tally_git_log(const fs::path& root, std::int64_t since) {
  std::string log = git_in(root, {"log", "--no-renames", "--numstat", "--format=@%ae%x09%an%x09%ct", "HEAD"});
  std::map<std::string, LogTally> tallies;
  std::istringstream lines(log);
  std::string line;
  LogTally* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == '@') {
      std::istringstream fields(line.substr(1));
      std::string email, name, time;
      std::getline(fields, email, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, time, '\t');
      current = std::stoll(time) >= since ? &tallies[email] : nullptr;
      if (current) {
        if (current->name.empty()) current->name = name;
        ++current->commits;
      }
      continue;
    }
    if (!current) continue;
    std::istringstream fields(line);
    std::string added, removed, path;
    fields >> added >> removed >> path;
    if (added != "-") current->added += std::stoul(added);
    if (removed != "-") current->removed += std::stoul(removed);
    current->files.insert(path);
  }
  return tallies;
}

// Each contributor's name, commits, lines and files as `git log` tallied them.
template <class Contributors>
void expect_each_as_git_log(const Contributors& contributors, const std::map<std::string, LogTally>& expected) {
  for (const auto& stats : contributors) {
    SCOPED_TRACE(stats.email);
    const auto log = expected.find(stats.email);
    ASSERT_NE(log, expected.end());
    EXPECT_EQ(stats.name, log->second.name);
    EXPECT_EQ(stats.commit_count, log->second.commits);
    EXPECT_EQ(stats.lines_added, log->second.added);
    EXPECT_EQ(stats.lines_removed, log->second.removed);
    EXPECT_EQ(std::set<std::string>(stats.files_touched.begin(), stats.files_touched.end()), log->second.files);
  }
}

TEST(TeamMetrics, MatchesGitLogForSeveralAuthors) {
  testing::TempRepo repo;  // one commit of README.md by the test identity
  const auto& root = repo.root();
  std::int64_t now = now_seconds();
  commit_as(root, "Ann", "ann@example.com", now - 3600, {{"src/a.txt", "1\n2\n3\n"}});
  commit_as(root, "Ann", "ann@example.com", now - 3000, {{"src/a.txt", "1\ntwo\n3\n4\n"}, {"b.bin", std::string("\0\1", 2)}});
  commit_as(root, "Bob", "bob@example.com", now - 2000, {{"src/a.txt", "1\ntwo\n"}, {"c.txt", "c\n"}});
  commit_as(root, "Bob Again", "BOB@example.com", now - 1000, {{"c.txt", "c\nd\n"}});
  git_in(root, {"mv", "c.txt", "d.txt"});
  commit_as(root, "Ann", "ann@example.com", now - 500, {});
  // Another branch's commit never counts.
  git_in(root, {"checkout", "-q", "-b", "side"});
  commit_as(root, "Eve", "eve@example.com", now - 100, {{"e.txt", "e\n"}});
  git_in(root, {"checkout", "-q", "main"});

  auto metrics = git::compute_team_metrics(root, 30);
  ASSERT_TRUE(metrics) << metrics.error().text();
  auto expected = tally_git_log(root, now - 30 * 86400);
  ASSERT_EQ(metrics->contributors.size(), expected.size());
  expect_each_as_git_log(metrics->contributors, expected);
  std::uint32_t previous = UINT32_MAX;
  for (const auto& stats : metrics->contributors) {
    EXPECT_LE(stats.commit_count, previous) << stats.email;  // highest count first
    previous = stats.commit_count;
  }
  // By hand: Ann 3 (with the rename c.txt → d.txt), Tolv Test 1, Bob 1, BOB 1; half of 6 is 3,
  // Ann's 3 does not exceed it, Ann + the next does.
  EXPECT_EQ(metrics->contributors[0].email, "ann@example.com");
  EXPECT_EQ(metrics->contributors[0].files_touched.size(), 4u);  // src/a.txt, b.bin, c.txt, d.txt
  EXPECT_EQ(metrics->knowledge_distribution.bus_factor, 2u);
  std::vector<std::string> gaps{"README.md", "b.bin", "d.txt"};
  EXPECT_EQ(metrics->knowledge_distribution.knowledge_gaps, gaps);
  std::map<std::string, std::string> owners(metrics->knowledge_distribution.file_ownership.begin(),
                                            metrics->knowledge_distribution.file_ownership.end());
  EXPECT_EQ(owners["src/a.txt"], "Ann");  // two of its three changes
  EXPECT_EQ(owners["README.md"], "Tolv Test");
  EXPECT_EQ(owners.count("e.txt"), 0u);
  float total = 0;
  for (const auto& stats : metrics->contributors) total += stats.participation_pct;
  EXPECT_NEAR(total, 100.0f, 0.01f);
  EXPECT_NEAR(metrics->code_velocity.commits_per_week, 6.0f, 0.001f);  // less than a week covered
}

// A history long enough for the diffs to be spread over threads: every commit counts once, in
// the walk's order (an author's name is the newest commit's).
TEST(TeamMetrics, LongHistoryMatchesGitLog) {
  testing::TempRepo repo;
  const auto& root = repo.root();
  const std::int64_t now = now_seconds();
  const std::string names[] = {"Ann", "Bob", "Cid", "Dee"};
  constexpr int kCommits = 150;
  for (int i = 0; i < kCommits; ++i) {
    const std::string name = names[i % 4] + (i > kCommits / 2 ? " Later" : "");
    const std::string email = names[i % 4] + "@example.com";
    std::string text;
    for (int line = 0; line <= i % 9; ++line) text += std::to_string(i * line) + "\n";
    commit_as(root, name, email, now - 86400 + i, {{"dir" + std::to_string(i % 5) + "/f" + std::to_string(i % 13), text}});
  }
  // A file that becomes a folder, a folder that becomes a file, a mode change, a folder removed.
  git_in(root, {"rm", "-q", "dir0/f0"});
  commit_as(root, "Ann", "Ann@example.com", now - 600, {{"dir0/f0/inner", "one\ntwo\n"}});
  git_in(root, {"rm", "-q", "-r", "dir1"});
  commit_as(root, "Bob", "Bob@example.com", now - 500, {{"dir1", "now a file\n"}});
  git_in(root, {"update-index", "--chmod=+x", "dir2/f1"});
  commit_as(root, "Cid", "Cid@example.com", now - 400, {});
  git_in(root, {"rm", "-q", "-r", "dir3"});
  commit_as(root, "Dee", "Dee@example.com", now - 300, {});
  // Folders removed whose names start with one another's, beside folders kept.
  std::map<std::string, std::string> versions;
  for (const std::string folder : {"VC10", "VC12", "VC14", "VC14.10", "VC14.20"}) {
    for (const std::string file : {"a.txt", "all.sln", "lib/b.txt", "lib/lib.sln", "src/src.sln"}) {
      versions["p/w/" + folder + "/" + file] = folder + "\n" + file + "\n";
    }
  }
  commit_as(root, "Ann", "Ann@example.com", now - 200, versions);
  git_in(root, {"rm", "-q", "-r", "p/w/VC14", "p/w/VC14.10", "p/w/VC14.20"});
  commit_as(root, "Bob", "Bob@example.com", now - 100, {});
  auto metrics = git::compute_team_metrics(root, 30);
  ASSERT_TRUE(metrics) << metrics.error().text();
  auto expected = tally_git_log(root, now - 30 * 86400);
  ASSERT_EQ(metrics->contributors.size(), expected.size());
  expect_each_as_git_log(metrics->contributors, expected);
  std::uint32_t commits = 0;
  for (const auto& stats : metrics->contributors) commits += stats.commit_count;
  EXPECT_EQ(commits, kCommits + 7u);
}

TEST(TeamMetrics, WindowSkipsOldCommitsWithoutStoppingTheWalk) {
  testing::TempRepo repo;
  const auto& root = repo.root();
  std::int64_t now = now_seconds();
  // HEAD itself is old: the walk yields it first, and its newer parent still counts.
  commit_as(root, "Old", "old@example.com", now - 40 * 86400, {{"old.txt", "x\n"}});
  auto metrics = git::compute_team_metrics(root, 30);
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->contributors.size(), 1u);
  EXPECT_EQ(metrics->contributors[0].email, "test@example.invalid");
  EXPECT_EQ(metrics->contributors[0].participation_pct, 100.0f);
  EXPECT_EQ(metrics->knowledge_distribution.bus_factor, 1u);

  auto empty = git::compute_team_metrics(root, 0);  // nothing from this very second on... or at most HEAD's parent
  ASSERT_TRUE(empty);
  if (empty->contributors.empty()) {
    EXPECT_EQ(empty->code_velocity.commits_per_week, 0.0f);
    EXPECT_EQ(empty->knowledge_distribution.bus_factor, 1u);
    EXPECT_TRUE(empty->knowledge_distribution.file_ownership.empty());
  }
}

TEST(TeamMetrics, MergeCountsItsFirstParentDiff) {
  testing::TempRepo repo;
  const auto& root = repo.root();
  git_in(root, {"checkout", "-q", "-b", "topic"});
  repo.commit_file("t.txt", "1\n2\n", "topic");
  git_in(root, {"checkout", "-q", "main"});
  repo.commit_file("m.txt", "m\n", "main");
  git_in(root, {"merge", "-q", "--no-ff", "-m", "merge", "topic"});
  auto metrics = git::compute_team_metrics(root, 1);
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->contributors.size(), 1u);
  // README (1) + t.txt (2) + m.txt (1) + the merge bringing t.txt again (2).
  EXPECT_EQ(metrics->contributors[0].lines_added, 6u);
  EXPECT_EQ(metrics->contributors[0].commit_count, 4u);
}

TEST(TeamMetrics, Failures) {
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q"});
  auto unborn = git::compute_team_metrics(temp.path(), 30);
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error().text(), "reference 'refs/heads/main' not found; class=Reference (4)");

  testing::TempRepo repo;
  auto ancient = git::compute_team_metrics(repo.root(), UINT32_MAX);
  ASSERT_FALSE(ancient);
  EXPECT_EQ(ancient.error().text(), "System clock is before the Unix epoch");
}

TEST(TeamMetricsCommand, AnswersTheRecordThroughTheHost) {
  testing::TempRepo repo;
  testing::CommandHostClient host;
  EXPECT_EQ(host.call("get_team_metrics", {{"sinceDays", 30}})["error"], "Repository identity is required for this operation");
  ASSERT_TRUE(host.call("initialize_project", {{"path", repo.root().string()}}).contains("ok"));
  EXPECT_TRUE(host.call("get_team_metrics", {{"sinceDays", -1}}).contains("error"));
  Json answer = host.call("get_team_metrics", {{"sinceDays", 30}, {"expectedRepo", repo.root().string()}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  Json expected = Json::parse(R"({"contributors":[{"email":"test@example.invalid","name":"Tolv Test","commit_count":1,
    "lines_added":1,"lines_removed":0,"files_touched":["README.md"],"review_participation":0.0,
    "participation_pct":100.0,"code_quality":0.0}],
    "code_velocity":{"commits_per_week":1.0,"prs_per_week":0.0,"time_to_merge_hours":0.0},
    "quality_trends":{"complexity_trend":[],"test_coverage_trend":[],"bug_fix_rate":0.0},
    "knowledge_distribution":{"bus_factor":1,"file_ownership":{"README.md":"Tolv Test"},"knowledge_gaps":["README.md"]}})");
  EXPECT_EQ(answer["ok"], expected);
}

}  // namespace
}  // namespace tolv
