// Whether a gitattributes file could apply to a diff's files, and the commit and reference diffs
// of many files (printed over threads, where no attribute is looked up when none can apply) that
// rely on it: they read the attributes git reads.
#include "git/changes/attribute_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "git/changes/diff_collector.h"
#include "git/changes/diff_queries.h"
#include "git/core/repository_open.h"
#include "json/to_json.h"
#include "support/git_fixture.h"
#include "support/last_commit_diff.h"

namespace tolv::git {
namespace {

using testing::last_commit_tree_diff;

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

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

// The two files of the diff, "deep/er/changed.txt" and "other/x.txt": the sides libgit2 must look
// up, and where none, how the attributes read here make it read them.
TEST(AttributeSources, LooksUpWhereAnAttributesFileCouldSetTheDiffAttribute) {
  struct Expected {
    std::uint8_t sides;
    std::uint32_t flags;
  };
  constexpr std::uint8_t both = kLookUpOldPath | kLookUpNewPath;
  const Expected untouched{0, 0}, looked_up{both, 0}, binary{0, GIT_DIFF_FORCE_BINARY}, text{0, GIT_DIFF_FORCE_TEXT};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> add;
    Expected deep, other;
  };
  auto put = [](const char* where, const char* text) {
    return [where, text](const fs::path& root) { write_file(root / where, text); };
  };
  auto staged = [](const char* where, const char* in_index, const char* in_tree) {
    return [=](const fs::path& root) {
      write_file(root / where, in_index);
      git_in(root, {"add", where});
      if (in_tree == nullptr) {
        fs::remove(root / where);
      } else {
        write_file(root / where, in_tree);
      }
    };
  };
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, untouched, untouched},
      {"untracked in the root", put(".gitattributes", "*.txt binary\n"), binary, binary},
      {"untracked in the changed file's folder", put("deep/er/.gitattributes", "*.txt -diff\n"), binary, untouched},
      {"untracked in a folder above the changed file", put("deep/.gitattributes", "*.txt diff\n"), text, untouched},
      {"untracked in a folder beside the changed files", put("side/.gitattributes", "*.txt binary\n"), untouched,
       untouched},
      {"untracked below the changed file's folder", put("deep/er/low/.gitattributes", "*.txt binary\n"), untouched,
       untouched},
      {"in the index only", staged("deep/.gitattributes", "*.txt binary\n", nullptr), binary, untouched},
      {"in the index, another text in the working tree",
       staged("deep/.gitattributes", "*.txt binary\n", "*.txt eol=lf\n"), binary, untouched},
      {"the working tree's file over the index's", staged("deep/.gitattributes", "*.txt binary\n", "*.txt diff\n"),
       text, untouched},
      {"a later line over an earlier one", put(".gitattributes", "* binary\n*.txt diff\nx.txt !diff\n"), text,
       untouched},
      {"a deeper folder over the root",
       [](const fs::path& root) {
         write_file(root / ".gitattributes", "*.txt binary\n");
         write_file(root / "deep" / ".gitattributes", "changed.txt diff\n");
       },
       text, binary},
      {"a driver",
       [](const fs::path& root) {
         write_file(root / ".gitattributes", "*.txt diff=opaque\nx.txt diff=plain\n");
         git_in(root, {"config", "diff.opaque.binary", "true"});
       },
       binary, untouched},
      {"a pattern with a folder", put("deep/.gitattributes", "er/*.txt binary\n"), looked_up, untouched},
      {"a macro of its own in the root", put(".gitattributes", "[attr]opaque -text\n"), looked_up, looked_up},
      {"attributes that cannot set it", put(".gitattributes", "*.txt eol=lf whitespace=trail\n"), untouched, untouched},
      {"info/attributes", put(".git/info/attributes", "*.txt binary\n"), looked_up, looked_up},
      {"info/attributes that cannot set it", put(".git/info/attributes", "*.txt eol=lf\n"), untouched, untouched},
      {"core.attributesFile", [](const fs::path& root) { git_in(root, {"config", "core.attributesFile", "/nowhere"}); },
       looked_up, looked_up},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempRepo repo;
    commit_changes(repo.root());
    each.add(repo.root());
    auto opened = open_repository(repo.root());
    ASSERT_TRUE(opened);
    Diff diff = last_commit_tree_diff(opened->get());
    ASSERT_EQ(git_diff_num_deltas(diff.get()), 2u);
    ASSERT_STREQ(git_diff_get_delta(diff.get(), 0)->new_file.path, "deep/er/changed.txt");
    const auto lookups = diff_attribute_lookups(opened->get(), diff.get());
    ASSERT_EQ(lookups.sides.size(), 2u);
    ASSERT_EQ(lookups.flags.size(), 2u);
    EXPECT_EQ(lookups.sides[0], each.deep.sides);
    EXPECT_EQ(lookups.flags[0], each.deep.flags);
    EXPECT_EQ(lookups.sides[1], each.other.sides);
    EXPECT_EQ(lookups.flags[1], each.other.flags);
    // libgit2's own lookup agrees where the attributes were read here.
    for (std::size_t i = 0; i < 2; ++i) {
      if (lookups.sides[i] != 0) continue;
      auto theirs = diff_attribute_flags(opened->get(), git_diff_get_delta(diff.get(), i)->new_file.path);
      ASSERT_TRUE(theirs);
      EXPECT_EQ(*theirs, lookups.flags[i]) << i;
    }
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

// A file's attributes are its own path's: those of a name no file of the diff has never reach
// it, also where no lookup is needed (libgit2 takes "file" as the path of a patch without one).
TEST(AttributeSources, WideDiffsReadNoAttributesOfAPathTheyDoNotHave) {
  TempRepo repo;
  const fs::path& root = repo.root();
  write_file(root / ".gitattributes", "file -diff\n");
  for (int i = 0; i < 160; ++i) {
    const fs::path folder = root / ("m" + std::to_string(i % 8)) / ("f" + std::to_string(i));
    write_file(folder / "a.txt", "one " + std::to_string(i) + "\n");
    if (i % 40 == 0) write_file(folder / "file", "one\n");
  }
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  const std::string base = repo.head();
  for (int i = 0; i < 160; ++i) {
    const fs::path folder = root / ("m" + std::to_string(i % 8)) / ("f" + std::to_string(i));
    write_file(folder / "a.txt", "two " + std::to_string(i) + "\n");
    if (i % 40 == 0) write_file(folder / "file", "two\n");
  }
  git_in(root, {"commit", "-q", "-a", "-m", "change"});
  const std::string head = repo.head();

  const auto numstat = counts_of_git(git_in(root, {"diff", "--numstat", base, head}));
  ASSERT_EQ(numstat.size(), 164u);
  ASSERT_EQ(numstat.at("m0/f0/a.txt"), "1/1");
  ASSERT_EQ(numstat.at("m0/f0/file"), "-/-");
  for (const char* kind : {"commit", "references"}) {
    SCOPED_TRACE(kind);
    auto files = std::string(kind) == "commit" ? diff_commits(root, base, head) : diff_refs(root, base, head);
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(counts_of_records(*files), numstat);
  }
}

// Attributes files staged and gone from the working tree (libgit2 reads them from the index; git
// reads no index for a diff of two commits): printed over threads with the index read beforehand
// from its file, the records are those of one pass, where libgit2 reads the index itself; read
// here (a plain pattern) and by libgit2 (a pattern with a folder).
TEST(AttributeSources, AnIndexReadBeforehandGivesTheAttributesOfTheRepositorysOwn) {
  TempRepo repo;
  const fs::path& root = repo.root();
  auto write_all = [&](const char* text) {
    for (int i = 0; i < 160; ++i) {
      write_file(root / ("m" + std::to_string(i % 8)) / ("f" + std::to_string(i) + ".dat"),
                 text + std::to_string(i) + "\n");
    }
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", text});
  };
  write_all("one ");
  write_all("two ");
  write_file(root / "m1" / ".gitattributes", "*.dat binary\n");
  write_file(root / ".gitattributes", "m2/*.dat -diff\n");
  git_in(root, {"add", ".gitattributes", "m1/.gitattributes"});
  fs::remove(root / "m1" / ".gitattributes");
  fs::remove(root / ".gitattributes");

  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  auto records = [&](bool over_threads) -> std::vector<FileDiff> {
    auto opened = open_repository(root);
    EXPECT_TRUE(opened);
    Diff diff = last_commit_tree_diff(opened->get());
    if (!over_threads) {
      const TypechangeSplit no_split = [](std::vector<std::string>, bool) -> GitResult<Diff> { return Diff(); };
      auto files = collect_file_diffs(diff.get(), false, no_split);
      EXPECT_TRUE(files);
      return files ? *files : std::vector<FileDiff>{};
    }
    auto index = index_of_file(index_file_of(opened->get()));
    EXPECT_TRUE(index);
    const TypechangeSplit no_split = [](std::vector<std::string>, bool) -> GitResult<Diff> { return Diff(); };
    auto files = collect_tree_diff_over_threads(opened->get(), diff.get(), options, no_split, std::move(index));
    EXPECT_TRUE(files);
    return files ? *files : std::vector<FileDiff>{};
  };
  const auto one_pass = records(false);
  ASSERT_EQ(one_pass.size(), 160u);
  EXPECT_EQ(std::count_if(one_pass.begin(), one_pass.end(), [](const FileDiff& f) { return f.is_binary; }), 40);
  EXPECT_EQ(to_json(records(true)).dump(), to_json(one_pass).dump());
}

}  // namespace
}  // namespace tolv::git
