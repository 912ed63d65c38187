// The bounded project text search, with ignore rules from a real repository.
#include "files/text_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "files/file_service_fixture.h"
#include "support/git_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

// Every file in the order the search walks: folders last-in first-out, each listed as the
// system lists it; .git left out.
std::vector<std::string> walk_order(const fs::path& root) {
  std::vector<std::string> files;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    // Taking the last entry makes the list a stack, so the subfolder listed last is walked first.
    // If a folder lists a, f.txt, b with a and b as folders, the order is f.txt, then everything
    // under b, then everything under a.
    fs::path folder = folders.back();
    folders.pop_back();
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == ".git") continue;
      if (entry.is_directory()) {
        folders.push_back(entry.path());
      } else {
        // The path is kept relative to the root with forward slashes, the form in which the search
        // reports hits and git lists files, so the three can be compared as plain strings.
        files.push_back(entry.path().lexically_relative(root).generic_string());
      }
    }
  }
  return files;
}

// Runs a search the way the service does, in two steps, against a project folder created anew for
// each test.
class TextSearch : public ::testing::Test {
 protected:
  Result<SearchResults> search(const std::string& query, std::optional<std::string> pattern = std::nullopt,
                               bool case_sensitive = true, bool include_ignored = true) {
    // A refusal from preparing and a failure while searching come back through the same Result, so
    // a test can check either with one call to error().
    auto request = prepare_search(project.service(), query, pattern, case_sensitive, include_ignored);
    if (!request) return fail(request.error());
    return search_project_files(*request);
  }
  std::vector<std::string> hit_files(const SearchResults& results) {
    std::vector<std::string> files;
    for (const auto& match : results.results) files.push_back(match.file_path);
    // Hits arrive in the order the system lists the folders, which differs between machines.
    // Sorting lets tests compare against a fixed list, and a file with several hits still appears
    // several times.
    std::sort(files.begin(), files.end());
    return files;
  }
  ProjectFolder project;
};

TEST_F(TextSearch, ChecksQueryAndSuffixLengths) {
  EXPECT_EQ(search("  \t ").error(), "Search query must not be empty");
  // 4096 bytes is the longest query accepted, and the next line shows 4097 refused. The suffix has
  // its own limit, with 257 bytes already too long.
  EXPECT_TRUE(search(std::string(4096, 'q')));
  EXPECT_EQ(search(" " + std::string(4097, 'q') + " ").error(), "Search query must be at most 4096 bytes");
  EXPECT_EQ(search("q", std::string(257, 's')).error(), "File suffix must be at most 256 bytes");
  // A service that has opened no folder makes the prepare step itself fail, before any file is
  // read.
  FileService empty;
  EXPECT_EQ(prepare_search(empty, "q", std::nullopt, true, true).error(), "No project loaded");
}

TEST_F(TextSearch, FindsLinesWithNumbersTrimmedAndCut) {
  project.put("src/a.rs", "first\n  let needle = 1;  \r\nnothing\n");
  // The match starts at byte 600, past the 500 characters that are shown. The line must still
  // count as a hit, with content of 500 x's followed by the ellipsis U+2026, so the cut happens
  // after matching.
  project.put("long.txt", std::string(600, 'x') + "needle\n");
  auto results = search("needle");
  ASSERT_TRUE(results) << results.error();
  EXPECT_FALSE(results->truncated);
  ASSERT_EQ(results->results.size(), 2u);
  // Which of the two files comes first depends on the folder listing, so the checks are picked by
  // path and not by position.
  for (const auto& match : results->results) {
    if (match.file_path == "src/a.rs") {
      EXPECT_EQ(to_json_value(match), Json({{"file_path", "src/a.rs"}, {"line_number", 2},
                                            {"content", "let needle = 1;"}, {"match_type", "content"}}));
    } else {
      EXPECT_EQ(match.file_path, "long.txt");
      EXPECT_EQ(match.content, std::string(500, 'x') + "\xE2\x80\xA6");
    }
  }
}

TEST_F(TextSearch, CaseSensitivityAndFileSuffixes) {
  // The first two names differ just in the case of the suffix, and the third ends in rs without a
  // dot. Together they tell apart how the query and the suffix are compared.
  project.put("main.rs", "Needle\n");
  project.put("main.RS", "NEEDLE\n");
  project.put("bars", "needle\n");
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, false)), (std::vector<std::string>{"bars", "main.RS", "main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, true)), (std::vector<std::string>{"bars"}));
  // The last argument relaxes case for the query text alone: main.RS contains a match but is left
  // out, because the suffix is compared exactly.
  EXPECT_EQ(hit_files(*search("needle", ".rs", false)), (std::vector<std::string>{"main.rs"}));
  // Leading stars are dropped from the pattern, so this acts like .rs. What remains is a plain
  // ending and not a name extension, which is why rs on the next line also finds bars.
  EXPECT_EQ(hit_files(*search("needle", "**.rs", false)), (std::vector<std::string>{"main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", "rs", false)), (std::vector<std::string>{"bars", "main.rs"}));
  // Nothing is left once the stars are removed, and a blank pattern is treated the same way: no
  // suffix filter, so all three files are found.
  EXPECT_EQ(hit_files(*search("needle", "***", false)).size(), 3u);
  EXPECT_EQ(hit_files(*search("needle", "  ", false)).size(), 3u);
  EXPECT_TRUE(hit_files(*search("needle", "x/main.rs", false)).empty());
}

TEST_F(TextSearch, SkipsExcludedNamesLinksAndBinaryFiles) {
  // The folder name is in capitals to show that excluded names match whatever their case.
  project.put("NODE_MODULES/dep.js", "needle\n");
  project.put("real/a.txt", "needle\n");
  // Following the link would report the same file a second time as link/a.txt.
  fs::create_symlink(project.root() / "real", project.root() / "link");
  // The content is ordinary text with a match, so the name alone must be what keeps this file out.
  project.put("image.png", "needle\n");
  // The explicit length of 8 keeps the NUL after the 7 bytes of text; built from the literal
  // alone, the string would stop before it and the file would look like plain text.
  project.put("nul.txt", std::string("needle\n\0", 8));
  // Here the NUL sits at offset 7 + 8192 = 8199. The file is still searched, so a NUL that far in
  // does not make it binary.
  project.put("late-nul.txt", "needle\n" + std::string(8192, 'a') + std::string(1, '\0'));
  auto results = search("needle");
  ASSERT_TRUE(results);
  EXPECT_EQ(hit_files(*results), (std::vector<std::string>{"late-nul.txt", "real/a.txt"}));
  // Files skipped on purpose do not make the result incomplete.
  EXPECT_FALSE(results->truncated);
}

// A named pipe in the project reads as empty instead of waiting for a writer forever.
TEST_F(TextSearch, APipeDoesNotHoldTheSearch) {
  ASSERT_EQ(::mkfifo((project.root() / "pipe.txt").c_str(), 0600), 0);
  project.put("kept.txt", "needle\n");
  auto results = search("needle");
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(hit_files(*results), (std::vector<std::string>{"kept.txt"}));
  EXPECT_FALSE(results->truncated);
}

// Lines in other encodings (Latin-1, EUC-JP) are searched as `git grep` searches bytes: the hits
// are git's, and a search that read every line is complete.
TEST_F(TextSearch, LinesInOtherEncodingsAreSearchedAsGitGrepDoesAndTheSearchIsComplete) {
  project.put("latin1.txt", "caf\xE9 needle\nplain\nNeedle \xFF\xFE end\n");
  project.put("eucjp.txt", "\xA4\xB3\xA4\xF3 needle\n");
  project.put("mixed.txt", "bad \xFF needle\nneedle here\n");
  project.put("utf8.txt", "no match\n\xC3\xA9t\xC3\xA9 needle\n");
  for (bool case_sensitive : {true, false}) {
    auto results = search("needle", std::nullopt, case_sensitive);
    ASSERT_TRUE(results);
    std::set<std::string> found;
    for (const auto& match : results->results) found.insert(match.file_path + ":" + std::to_string(match.line_number));
    // The option --no-index lets git search a folder that is no repository, -I leaves out binary
    // files, and -n adds the line numbers needed for the comparison.
    std::vector<std::string> grep{"grep", "--no-index", "-I", "-n"};
    if (!case_sensitive) grep.push_back("-i");
    grep.push_back("needle");
    std::set<std::string> expected;
    std::istringstream lines(testing::git_in(project.root(), grep));
    for (std::string line; std::getline(lines, line);) {
      // A line such as latin1.txt:1:text is cut at its second colon, leaving latin1.txt:1, the
      // same key built from the search hits. This works because none of the file names holds a
      // colon.
      const std::size_t second = line.find(':', line.find(':') + 1);
      expected.insert(line.substr(0, second));
    }
    EXPECT_EQ(found, expected) << "case sensitive: " << case_sensitive;
    EXPECT_FALSE(results->truncated) << "case sensitive: " << case_sensitive;
  }
  auto results = search("caf");
  ASSERT_TRUE(results);
  ASSERT_EQ(results->results.size(), 1u);
  EXPECT_EQ(results->results[0].content, "caf\xEF\xBF\xBD needle");  // the bad byte shown as U+FFFD
}

TEST_F(TextSearch, StopsAtOneHundredHits) {
  std::string lines;
  // Exactly one hundred hits already count as truncated, although nothing follows them: the search
  // stops on reaching the limit and does not look for a further hit.
  for (int i = 0; i < 100; ++i) lines += "needle\n";
  project.put("hits.txt", lines);
  auto results = search("needle");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->results.size(), 100u);
  EXPECT_TRUE(results->truncated);

  // Each line is 7 bytes long, so dropping 7 leaves 99 hits, the largest number that is still
  // reported as complete.
  project.put("hits.txt", lines.substr(7));
  results = search("needle");
  EXPECT_EQ(results->results.size(), 99u);
  EXPECT_FALSE(results->truncated);
}

TEST_F(TextSearch, SearchesOnlyTheFirstEightMebibytesOfAFile) {
  std::string block(1023, 'a');
  block += '\n';
  std::string content;
  for (int i = 0; i < 8 * 1024 - 1; ++i) content += block;
  content += "needle early\n";
  for (int i = 0; i < 1024; ++i) content += block;
  content += "needle late\n";
  project.put("big.txt", content);
  auto results = search("needle");
  ASSERT_TRUE(results);
  ASSERT_EQ(results->results.size(), 1u);
  EXPECT_EQ(results->results[0].content, "needle early");
  // The unread rest of the file has to be announced, even though the number of hits is far below
  // one hundred.
  EXPECT_TRUE(results->truncated);
}

TEST_F(TextSearch, HonoursRepositoryIgnoreRulesUnlessAskedNotTo) {
  // The request is prepared without trouble outside a repository; the failure comes when the
  // search runs and needs the rules. It is an error and not a silent search of everything.
  auto request = prepare_search(project.service(), "needle", std::nullopt, true, false);
  ASSERT_TRUE(request);
  auto no_repo = search_project_files(*request);
  ASSERT_FALSE(no_repo);
  // Just the start of the message is fixed, since the cause after the colon may vary.
  EXPECT_EQ(no_repo.error().rfind("Could not load repository ignore rules: ", 0), 0u) << no_repo.error();

  testing::git_in(project.root(), {"init", "-q"});
  project.put(".gitignore", "ignored/\n*.log\n");
  project.put("ignored/a.txt", "needle\n");
  project.put("run.log", "needle\n");
  project.put("kept.txt", "needle\n");
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, true, false)), (std::vector<std::string>{"kept.txt"}));
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, true, true)),
            (std::vector<std::string>{"ignored/a.txt", "kept.txt", "run.log"}));
}

TEST_F(TextSearch, SameLinesOnEveryLineFormat) {
  struct Case {
    std::string content;
    std::string query;
    bool case_sensitive;
    std::vector<std::pair<std::uint64_t, std::string>> hits;
    bool truncated;
  };
  // A lone carriage return does not end a line, a last line without a newline still counts, and
  // two matches on one line give one hit. A query containing a newline finds nothing, because
  // lines are matched one at a time. Ignoring case also covers letters outside ASCII, such as Ü
  // and ü.
  const std::vector<Case> cases = {
      {"a\r\nb needle\r\nc", "needle", true, {{2, "b needle"}}, false},
      {"x\rneedle\n", "needle", true, {{1, "x\rneedle"}}, false},
      {"one\nlast needle", "needle", true, {{2, "last needle"}}, false},
      {"needle needle\nneedle\n\n", "needle", true, {{1, "needle needle"}, {2, "needle"}}, false},
      {"needle\nx\n", "needle\nx", true, {}, false},
      {"NeEdLe up\nlow\nNEEDLE\n", "needle", false, {{1, "NeEdLe up"}, {3, "NEEDLE"}}, false},
      {"\xC3\x9C" "ber NEEDLE\nnope\n", "needle", false, {{1, "\xC3\x9C" "ber NEEDLE"}}, false},
      {"x\n\xC3\x9C" "BER\n", "\xC3\xBC" "ber", false, {{2, "\xC3\x9C" "BER"}}, false},
      {"bad \xFF\nNEEDLE\n", "needle", false, {{2, "NEEDLE"}}, false},
      {"bad \xFF needle\nneedle\n", "needle", true, {{1, "bad \xEF\xBF\xBD needle"}, {2, "needle"}}, false},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so hits cannot come from an earlier one.
    project.put("case.txt", c.content);
    auto results = search(c.query, std::nullopt, c.case_sensitive);
    ASSERT_TRUE(results) << results.error();
    std::vector<std::pair<std::uint64_t, std::string>> hits;
    for (const auto& match : results->results) hits.emplace_back(match.line_number, match.content);
    EXPECT_EQ(hits, c.hits) << c.content;
    EXPECT_EQ(results->truncated, c.truncated) << c.content;
  }
}

// More files than one batch of parallel work, nested ignore rules: hits come in walk order, the
// hundred-hit stop falls where a single walk would stop, and ignored files are those git ignores.
TEST_F(TextSearch, ParallelResultsMergeInWalkOrder) {
  testing::git_in(project.root(), {"init", "-q"});
  project.put(".gitignore", "*.log\n");
  project.put("a/.gitignore", "skipdir/\n");
  project.put("b/.gitignore", "*.skip\n");
  project.put("b/c/.gitignore", "/kept-out.txt\n");
  // After the ignore rules 150 files remain in a, 135 in b/c and 42 at the top, plus
  // b/kept-out.txt: 328 in all, well past the limit of one hundred hits.
  for (int i = 0; i < 150; ++i) {
    const std::string text = "line\nneedle " + std::to_string(i) + (i % 4 == 0 ? " rare\n" : "\n");
    project.put("a/f" + std::to_string(i) + ".txt", text);
    project.put("b/c/g" + std::to_string(i) + (i % 10 == 0 ? ".skip" : ".txt"), text);
    if (i < 50) project.put("top" + std::to_string(i) + (i % 7 == 0 ? ".log" : ".txt"), text);
  }
  project.put("a/skipdir/x.txt", "line\nneedle rare\n");
  project.put("b/c/kept-out.txt", "line\nneedle rare\n");
  project.put("b/kept-out.txt", "line\nneedle rare\n");

  std::set<std::string> ignored;
  // Nothing was added to the repository, so every file is untracked and this lists exactly those
  // that git's rules exclude.
  std::istringstream listed(testing::git_in(project.root(), {"ls-files", "-o", "-i", "--exclude-standard"}));
  for (std::string line; std::getline(listed, line);) ignored.insert(line);
  // These three checks make sure the rules mean what the test relies on. The leading slash in
  // b/c/.gitignore ties its rule to that folder, so the file of the same name in b stays.
  ASSERT_TRUE(ignored.count("a/skipdir/x.txt"));
  ASSERT_TRUE(ignored.count("b/c/kept-out.txt"));
  ASSERT_FALSE(ignored.count("b/kept-out.txt"));
  std::vector<std::string> searched;
  for (const auto& file : walk_order(project.root())) {
    // The .gitignore files hold no match, so leaving them in would shift the expected first
    // hundred.
    if (!ignored.count(file) && !fs::path(file).filename().string().starts_with(".gitignore")) {
      searched.push_back(file);
    }
  }

  auto files_of = [](const SearchResults& results) {
    std::vector<std::string> files;
    for (const auto& match : results.results) {
      EXPECT_EQ(match.line_number, 2u) << match.file_path;
      files.push_back(match.file_path);
    }
    return files;
  };
  auto all = search("needle", std::nullopt, true, false);
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->truncated);
  // Comparing lists and not sets proves the order as well: the hits are the first hundred of the
  // walk, whichever worker finished first.
  EXPECT_EQ(files_of(*all), std::vector<std::string>(searched.begin(), searched.begin() + 100));

  std::vector<std::string> rare;
  for (const auto& file : searched) {
    if (project.read(file).find("rare") != std::string::npos) rare.push_back(file);
  }
  auto some = search("rare", std::nullopt, true, false);
  ASSERT_TRUE(some) << some.error();
  EXPECT_FALSE(some->truncated);
  // Of the kept files 80 contain the word (38 in a, 30 in b/c, 11 at the top and b/kept-out.txt),
  // so this search stays below the limit and must return all of them.
  EXPECT_LT(rare.size(), 100u);
  EXPECT_EQ(files_of(*some), rare);
}

// Read buffers are reused from file to file: a short file read after a long one shows only its own
// bytes.
TEST_F(TextSearch, EachFileShowsOnlyItsOwnBytes) {
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string last = "needle " + std::to_string(i);
    // The filler shrinks from 60000 bytes in f0 to 1000 in f59. The last line has no newline, so
    // bytes left over from a longer file would run straight on from it and change the reported
    // content.
    project.put(name, std::string(static_cast<std::size_t>((60 - i) * 1000), 'x') + "\n" + last);
    expected[name] = last;
  }
  auto results = search("needle");
  ASSERT_TRUE(results) << results.error();
  EXPECT_FALSE(results->truncated);
  std::map<std::string, std::string> found;
  for (const auto& match : results->results) {
    EXPECT_EQ(match.line_number, 2u) << match.file_path;
    found[match.file_path] = match.content;
  }
  EXPECT_EQ(found, expected);
}

// Rules may sit in any one place, or nowhere; the files searched are always those git keeps.
TEST_F(TextSearch, IgnoreRulesFromEachSourceOrNone) {
  struct Case {
    std::string name;
    std::function<void(const ProjectFolder&)> add_rules;
    std::vector<std::string> found;
  };
  // The found lists are sorted and written out by hand, so the loop below checks the search
  // against both these lists and git's own answer.
  const std::vector<Case> cases = {
      {"no rules anywhere", [](const ProjectFolder&) {},
       {"a.txt", "other/d.txt", "sub/b.log", "sub/deeper/c.txt"}},
      {"info/exclude", [](const ProjectFolder& p) { p.put(".git/info/exclude", "# local\n*.log\n"); },
       {"a.txt", "other/d.txt", "sub/deeper/c.txt"}},
      {"user excludes file",
       [](const ProjectFolder& p) {
         // The file lies outside the project and is named in the repository's own configuration,
         // so the rule does not depend on the settings of whoever runs the tests.
         std::ofstream(p.outside() / "user-ignore") << "deeper/\n";
         testing::git_in(p.root(), {"config", "core.excludesfile", (p.outside() / "user-ignore").string()});
       },
       {"a.txt", "other/d.txt", "sub/b.log"}},
      {".gitignore in a subfolder only", [](const ProjectFolder& p) { p.put("sub/.gitignore", "*.txt\n"); },
       {"a.txt", "other/d.txt", "sub/b.log"}},
      {"root .gitignore", [](const ProjectFolder& p) { p.put(".gitignore", "*.log\n/a.txt\n!other/\n"); },
       {"other/d.txt", "sub/deeper/c.txt"}},
      {"wildcard inside a rule", [](const ProjectFolder& p) { p.put("sub/.gitignore", "de*er/\n"); },
       {"a.txt", "other/d.txt", "sub/b.log"}},
      {".gitignore of comments only", [](const ProjectFolder& p) { p.put("sub/.gitignore", "# none\n\n"); },
       {"a.txt", "other/d.txt", "sub/b.log", "sub/deeper/c.txt"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the rules of one from reaching the next; the project of the
    // fixture is not used here.
    ProjectFolder folder;
    testing::git_in(folder.root(), {"init", "-q"});
    // All four files contain the match, so the list of hits is also the list of files that were
    // searched.
    for (const char* file : {"a.txt", "sub/b.log", "sub/deeper/c.txt", "other/d.txt"}) folder.put(file, "needle\n");
    c.add_rules(folder);
    std::set<std::string> ignored;
    std::istringstream listed(testing::git_in(folder.root(), {"ls-files", "-o", "-i", "--exclude-standard"}));
    for (std::string line; std::getline(listed, line);) ignored.insert(line);

    auto request = prepare_search(folder.service(), "needle", std::nullopt, true, false);
    ASSERT_TRUE(request);
    auto results = search_project_files(*request);
    ASSERT_TRUE(results) << c.name << ": " << results.error();
    EXPECT_FALSE(results->truncated) << c.name;
    const auto found = hit_files(*results);
    EXPECT_EQ(found, c.found) << c.name;
    for (const auto& file : found) EXPECT_FALSE(ignored.count(file)) << c.name << ": git ignores " << file;
  }
}

}  // namespace
}  // namespace tolv
