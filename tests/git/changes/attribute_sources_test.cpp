// Whether a gitattributes file could apply to a diff's files, and the commit and reference diffs
// of many files (printed over threads, where no attribute is looked up when none can apply) that
// rely on it: they read the attributes git reads.
#include "git/changes/attribute_sources.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "git/changes/diff_queries.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// The tree diff of HEAD~1 and HEAD.
Diff head_diff(git_repository* repo) {
  Object old_tree, new_tree;
  EXPECT_EQ(git_revparse_single(out(old_tree), repo, "HEAD~1^{tree}"), 0);
  EXPECT_EQ(git_revparse_single(out(new_tree), repo, "HEAD^{tree}"), 0);
  Diff diff;
  EXPECT_EQ(git_diff_tree_to_tree(out(diff), repo, reinterpret_cast<git_tree*>(old_tree.get()),
                                  reinterpret_cast<git_tree*>(new_tree.get()), nullptr),
            0);
  return diff;
}

// A repository whose last commit changes "deep/er/changed.txt" and "other/x.txt".
void commit_changes(const fs::path& root) {
  write_file(root / "deep" / "er" / "changed.txt", "one\n");
  write_file(root / "other" / "x.txt", "one\n");
  write_file(root / "side" / "y.txt", "one\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  write_file(root / "deep" / "er" / "changed.txt", "two\n");
  write_file(root / "other" / "x.txt", "two\n");
  git_in(root, {"commit", "-q", "-a", "-m", "change"});
}

// The two files of the diff: whether an attributes file that could set their "diff" attribute
// applies to "deep/er/changed.txt" and to "other/x.txt".
TEST(AttributeSources, LooksUpWhereAnAttributesFileCouldSetTheDiffAttribute) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> add;
    bool deep, other;
  };
  auto put = [](const char* where, const char* text) {
    return [where, text](const fs::path& root) { write_file(root / where, text); };
  };
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, false, false},
      {"untracked in the root", put(".gitattributes", "*.txt binary\n"), true, true},
      {"untracked in the changed file's folder", put("deep/er/.gitattributes", "*.txt -diff\n"), true, false},
      {"untracked in a folder above the changed file", put("deep/.gitattributes", "*.txt diff=cpp\n"), true, false},
      {"untracked in a folder beside the changed files", put("side/.gitattributes", "*.txt binary\n"), false, false},
      {"untracked below the changed file's folder", put("deep/er/low/.gitattributes", "*.txt binary\n"), false, false},
      {"in the index only",
       [](const fs::path& root) {
         write_file(root / "deep" / ".gitattributes", "*.txt binary\n");
         git_in(root, {"add", "deep/.gitattributes"});
         fs::remove(root / "deep" / ".gitattributes");
       },
       true, false},
      {"in the index, another text in the working tree",
       [](const fs::path& root) {
         write_file(root / "deep" / ".gitattributes", "*.txt binary\n");
         git_in(root, {"add", "deep/.gitattributes"});
         write_file(root / "deep" / ".gitattributes", "*.txt eol=lf\n");
       },
       true, false},
      {"a macro of its own in the root", put(".gitattributes", "[attr]opaque -text\n"), true, true},
      {"attributes that cannot set it", put(".gitattributes", "*.txt eol=lf whitespace=trail\n"), false, false},
      {"info/attributes", put(".git/info/attributes", "*.txt binary\n"), true, true},
      {"info/attributes that cannot set it", put(".git/info/attributes", "*.txt eol=lf\n"), false, false},
      {"core.attributesFile", [](const fs::path& root) { git_in(root, {"config", "core.attributesFile", "/nowhere"}); },
       true, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempRepo repo;
    commit_changes(repo.root());
    each.add(repo.root());
    auto opened = open_repository(repo.root());
    ASSERT_TRUE(opened);
    Diff diff = head_diff(opened->get());
    ASSERT_EQ(git_diff_num_deltas(diff.get()), 2u);
    ASSERT_STREQ(git_diff_get_delta(diff.get(), 0)->new_file.path, "deep/er/changed.txt");
    const auto lookups = diff_attribute_lookups(opened->get(), diff.get());
    ASSERT_EQ(lookups.sides.size(), 2u);
    constexpr std::uint8_t both = kLookUpOldPath | kLookUpNewPath;
    EXPECT_EQ(lookups.sides[0], each.deep ? both : 0);
    EXPECT_EQ(lookups.sides[1], each.other ? both : 0);
  }
}

// path -> "additions/deletions", "-/-" for binary.
std::map<std::string, std::string> counts_of_git(const std::string& output) {
  std::map<std::string, std::string> counts;
  std::istringstream lines(output);
  std::string added, deleted, path;
  while (lines >> added >> deleted >> path) counts[path] = added + "/" + deleted;
  return counts;
}

std::map<std::string, std::string> counts_of_records(const std::vector<FileDiff>& files) {
  std::map<std::string, std::string> counts;
  for (const auto& file : files) {
    counts[file.path] = file.is_binary ? "-/-" : std::to_string(file.additions) + "/" + std::to_string(file.deletions);
  }
  return counts;
}

// Commits of 128 files and more are printed over threads: an untracked ".gitattributes" above
// their folders still makes files binary, by the attribute or by a diff driver, as git reads it.
TEST(AttributeSources, WideCommitAndReferenceDiffsReadUntrackedAttributesAboveTheirFiles) {
  TempRepo repo;
  const fs::path& root = repo.root();
  const std::string body = "int f() {\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  int d = 4;\n  return a;\n}\n";
  for (int i = 0; i < 160; ++i) {
    const fs::path folder = root / "src" / ("m" + std::to_string(i % 8));
    write_file(folder / ("f" + std::to_string(i) + ".dat"), "data " + std::to_string(i) + "\n");
    write_file(folder / ("f" + std::to_string(i) + ".c"), body);
  }
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  const std::string base = repo.head();
  for (int i = 0; i < 160; ++i) {
    const fs::path folder = root / "src" / ("m" + std::to_string(i % 8));
    write_file(folder / ("f" + std::to_string(i) + ".dat"), "data changed " + std::to_string(i) + "\n");
    std::string changed = body;
    changed.replace(changed.find("return a"), 8, "return d");
    write_file(folder / ("f" + std::to_string(i) + ".c"), changed);
  }
  git_in(root, {"commit", "-q", "-a", "-m", "change"});
  const std::string head = repo.head();
  write_file(root / "src" / ".gitattributes", "*.dat binary\n*.c diff=opaque\n");  // untracked, above the files
  git_in(root, {"config", "diff.opaque.binary", "true"});

  const auto numstat = counts_of_git(git_in(root, {"diff", "--numstat", base, head}));
  ASSERT_EQ(numstat.size(), 320u);
  ASSERT_EQ(numstat.at("src/m0/f0.dat"), "-/-");
  ASSERT_EQ(numstat.at("src/m0/f0.c"), "-/-");
  for (const char* kind : {"commit", "references"}) {
    SCOPED_TRACE(kind);
    auto files = std::string(kind) == "commit" ? diff_commits(root, base, head) : diff_refs(root, base, head);
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(counts_of_records(*files), numstat);
    for (const auto& file : *files) EXPECT_TRUE(file.hunks_text.empty()) << file.path;
  }
}

}  // namespace
}  // namespace tolv::git
