// Renames found with the similarity scores made over threads are those libgit2 finds alone.
#include "git/changes/rename_scores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "git/core/repository_open.h"
#include "support/git_fixture.h"
#include "support/last_commit_diff.h"

namespace tolv::git {
namespace {

using testing::last_commit_tree_diff;

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

std::string lines_of(int file, int count, const std::string& ending = "\n") {
  std::string text;
  for (int line = 0; line < count; ++line) {
    text += "  line " + std::to_string(file) + " " + std::to_string(line) + " " + std::to_string((file * 31 + line * 7) % 4) + ending;
  }
  return text;
}

// Old contents of many kinds: too small to sign, empty, binary, CRLF, short and long texts.
std::string old_text(int file) {
  switch (file % 6) {
    case 0: return lines_of(file, 2);
    case 1: return lines_of(file, 40);
    case 2: return lines_of(file, 40, "\r\n");
    case 3: return std::string("\0bin", 4) + lines_of(file, 30);
    case 4: return "";
    default: return lines_of(file, 400);
  }
}

// The text moved to a new name, changed in one of several ways (whitespace only, halved, grown).
std::string moved_text(const std::string& text, int way) {
  std::string out, line;
  for (char c : text) {
    line += c;
    if (c != '\n') continue;
    if (way == 0) line = "    " + line.substr(line.find_first_not_of(' '));
    if (way == 2) std::replace(line.begin(), line.end(), ' ', '\t');
    out += line;
    line.clear();
  }
  out += line;
  if (way == 1) out = out.substr(0, out.size() / 2) + "x\nx\nx\n";
  if (way == 3) out += lines_of(way, 10);
  return out;
}

// Each delta as "status similarity old -> new".
std::vector<std::string> deltas_of(git_diff* diff) {
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < git_diff_num_deltas(diff); ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    texts.push_back(std::string(1, git_diff_status_char(delta->status)) + " " + std::to_string(delta->similarity) + " " +
                    (delta->old_file.path ? delta->old_file.path : "") + " -> " +
                    (delta->new_file.path ? delta->new_file.path : ""));
  }
  return texts;
}

// libgit2's search alone and ours over threads, each on a fresh diff from `diff_of`, must leave
// the same deltas. The number of renames found.
long same_renames_as_alone(git_repository* repo, const std::function<Diff()>& diff_of,
                           const git_diff_find_options& options) {
  Diff alone = diff_of();
  EXPECT_EQ(git_diff_find_similar(alone.get(), &options), 0);
  Diff ours = diff_of();
  EXPECT_TRUE(find_similar_over_threads(repo, ours.get(), options));
  const auto expected = deltas_of(alone.get());
  EXPECT_EQ(deltas_of(ours.get()), expected);
  return std::count_if(expected.begin(), expected.end(), [](const auto& t) { return t[0] == 'R'; });
}

// `files` old files of many kinds committed, then removed and written again moved and changed,
// left uncommitted.
void commit_then_move(const fs::path& root, int files) {
  for (int file = 0; file < files; ++file) write_file(root / "old" / ("f" + std::to_string(file) + ".txt"), old_text(file));
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  fs::remove_all(root / "old");
  for (int file = 0; file < files; ++file) {
    write_file(root / "new" / ("g" + std::to_string(file) + ".txt"), moved_text(old_text((file * 7) % files), file % 5));
  }
}

TEST(RenameScores, SameRenamesAsLibgit2FindsAlone) {
  // A few files are compared by libgit2's calls alone; many have their scores made beforehand.
  for (int files : {6, 60}) {
    TempRepo repo;
    const fs::path& root = repo.root();
    commit_then_move(root, files);
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "moves"});
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);

    for (std::uint32_t whitespace : {0u, static_cast<std::uint32_t>(GIT_DIFF_FIND_IGNORE_WHITESPACE),
                                     static_cast<std::uint32_t>(GIT_DIFF_FIND_DONT_IGNORE_WHITESPACE)}) {
      SCOPED_TRACE(std::to_string(files) + " files, flags " + std::to_string(whitespace));
      git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
      options.flags = GIT_DIFF_FIND_RENAMES | whitespace;
      EXPECT_GT(same_renames_as_alone(opened->get(), [&] { return last_commit_tree_diff(opened->get()); }, options), files / 4);
    }
  }
}

Diff worktree_diff(git_repository* repo) {
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  Diff diff;
  EXPECT_EQ(git_diff_index_to_workdir(out(diff), repo, nullptr, &options), 0);
  return diff;
}

TEST(RenameScores, SameWorktreeRenamesAsLibgit2FindsAlone) {
  // Untracked files as targets: their signatures are made from the files on disk, unfiltered
  // even where the repository converts line endings, long files read past one read's length.
  for (bool autocrlf : {false, true}) {
    for (int files : {6, 60}) {
      TempRepo repo;
      const fs::path& root = repo.root();
      if (autocrlf) git_in(root, {"config", "core.autocrlf", "true"});
      commit_then_move(root, files);
      auto opened = open_repository(root);
      ASSERT_TRUE(opened);

      for (std::uint32_t whitespace : {0u, static_cast<std::uint32_t>(GIT_DIFF_FIND_IGNORE_WHITESPACE)}) {
        SCOPED_TRACE(std::to_string(files) + " files, autocrlf " + std::to_string(autocrlf) + ", flags " +
                     std::to_string(whitespace));
        git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
        options.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED | whitespace;
        EXPECT_GT(same_renames_as_alone(opened->get(), [&] { return worktree_diff(opened->get()); }, options),
                  files / 4);
      }
    }
  }
}

// Texts drawn from one pool of lines, each target a source with a share of its lines replaced, so
// that scores spread around any threshold and sources compete for targets; a few files eight
// times longer than the rest, and targets identical to a source.
struct CompetingFiles {
  std::vector<std::string> sources;
  std::vector<std::string> targets;

  CompetingFiles() {
    std::mt19937 random(51);
    auto line = [&] { return "value " + std::to_string(random() % 240) + " of the shared pool\n"; };
    auto text = [&](int lines) {
      std::string out;
      for (int at = 0; at < lines; ++at) out += line();
      return out;
    };
    for (int file = 0; file < 70; ++file) sources.push_back(text(file % 10 == 0 ? 480 : 60));
    for (int file = 0; file < 70; ++file) {
      const std::string& from = sources[random() % sources.size()];
      if (file % 23 == 0) {
        targets.push_back(from);
        continue;
      }
      const int replaced = 10 + static_cast<int>(random() % 80);  // percent of lines
      std::string out;
      std::size_t start = 0;
      for (std::size_t end = from.find('\n'); end != std::string::npos; end = from.find('\n', start)) {
        out += static_cast<int>(random() % 100) < replaced ? line() : from.substr(start, end + 1 - start);
        start = end + 1;
      }
      targets.push_back(file % 10 == 5 ? out + text(400) : out);
    }
  }
};

TEST(RenameScores, FilesNoneScoresHighEnoughWithAreLeftOutWithoutChangingARename) {
  // With libgit2's limit on sources above the count of files, a file that no other reaches the
  // threshold with is kept out of libgit2's own search; the renames and scores stay its own.
  const CompetingFiles files;
  for (bool untracked : {false, true}) {
    TempRepo repo;
    const fs::path& root = repo.root();
    for (std::size_t at = 0; at < files.sources.size(); ++at) write_file(root / "old" / ("s" + std::to_string(at)), files.sources[at]);
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    fs::remove_all(root / "old");
    for (std::size_t at = 0; at < files.targets.size(); ++at) write_file(root / "new" / ("t" + std::to_string(at)), files.targets[at]);
    if (!untracked) {
      git_in(root, {"add", "-A"});
      git_in(root, {"commit", "-q", "-m", "moves"});
    }
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    auto diff_of = [&] { return untracked ? worktree_diff(opened->get()) : last_commit_tree_diff(opened->get()); };

    for (std::uint16_t threshold : {0, 30, 50, 70}) {
      for (std::size_t limit : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE("untracked " + std::to_string(untracked) + ", threshold " + std::to_string(threshold) + ", limit " +
                     std::to_string(limit));
        git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
        options.flags = GIT_DIFF_FIND_RENAMES | (untracked ? GIT_DIFF_FIND_FOR_UNTRACKED : 0u);
        options.rename_threshold = threshold;
        options.rename_limit = limit;
        const long renames = same_renames_as_alone(opened->get(), diff_of, options);
        EXPECT_GT(renames, 5);
        EXPECT_LT(renames, 65);
      }
    }
  }
}

}  // namespace
}  // namespace tolv::git
