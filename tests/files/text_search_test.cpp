// The bounded project text search, with ignore rules from a real repository.
#include "files/text_search.h"

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"
#include "support/git_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

class TextSearch : public ::testing::Test {
 protected:
  Result<SearchResults> search(const std::string& query, std::optional<std::string> pattern = std::nullopt,
                               bool case_sensitive = true, bool include_ignored = true) {
    auto request = prepare_search(project.service(), query, pattern, case_sensitive, include_ignored);
    if (!request) return fail(request.error());
    return search_project_files(*request);
  }
  std::vector<std::string> hit_files(const SearchResults& results) {
    std::vector<std::string> files;
    for (const auto& match : results.results) files.push_back(match.file_path);
    std::sort(files.begin(), files.end());
    return files;
  }
  ProjectFolder project;
};

TEST_F(TextSearch, ChecksQueryAndSuffixLengths) {
  EXPECT_EQ(search("  \t ").error(), "Search query must not be empty");
  EXPECT_TRUE(search(std::string(4096, 'q')));
  EXPECT_EQ(search(" " + std::string(4097, 'q') + " ").error(), "Search query must be at most 4096 bytes");
  EXPECT_EQ(search("q", std::string(257, 's')).error(), "File suffix must be at most 256 bytes");
  FileService empty;
  EXPECT_EQ(prepare_search(empty, "q", std::nullopt, true, true).error(), "No project loaded");
}

TEST_F(TextSearch, FindsLinesWithNumbersTrimmedAndCut) {
  project.put("src/a.rs", "first\n  let needle = 1;  \r\nnothing\n");
  project.put("long.txt", std::string(600, 'x') + "needle\n");
  auto results = search("needle");
  ASSERT_TRUE(results) << results.error();
  EXPECT_FALSE(results->truncated);
  ASSERT_EQ(results->results.size(), 2u);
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
  project.put("main.rs", "Needle\n");
  project.put("main.RS", "NEEDLE\n");
  project.put("bars", "needle\n");
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, false)), (std::vector<std::string>{"bars", "main.RS", "main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", std::nullopt, true)), (std::vector<std::string>{"bars"}));
  EXPECT_EQ(hit_files(*search("needle", ".rs", false)), (std::vector<std::string>{"main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", "**.rs", false)), (std::vector<std::string>{"main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", "rs", false)), (std::vector<std::string>{"bars", "main.rs"}));
  EXPECT_EQ(hit_files(*search("needle", "***", false)).size(), 3u);
  EXPECT_EQ(hit_files(*search("needle", "  ", false)).size(), 3u);
  EXPECT_TRUE(hit_files(*search("needle", "x/main.rs", false)).empty());
}

TEST_F(TextSearch, SkipsExcludedNamesLinksAndBinaryFiles) {
  project.put("NODE_MODULES/dep.js", "needle\n");
  project.put("real/a.txt", "needle\n");
  fs::create_symlink(project.root() / "real", project.root() / "link");
  project.put("image.png", "needle\n");
  project.put("nul.txt", std::string("needle\n\0", 8));
  project.put("late-nul.txt", "needle\n" + std::string(8192, 'a') + std::string(1, '\0'));
  auto results = search("needle");
  ASSERT_TRUE(results);
  EXPECT_EQ(hit_files(*results), (std::vector<std::string>{"late-nul.txt", "real/a.txt"}));
  EXPECT_FALSE(results->truncated);
}

TEST_F(TextSearch, InvalidLinesAreSkippedAndMarkTheSearchIncomplete) {
  project.put("mixed.txt", "bad \xFF needle\nneedle here\n");
  auto results = search("needle");
  ASSERT_TRUE(results);
  ASSERT_EQ(results->results.size(), 1u);
  EXPECT_EQ(results->results[0].line_number, 2u);
  EXPECT_TRUE(results->truncated);
}

TEST_F(TextSearch, StopsAtOneHundredHits) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "needle\n";
  project.put("hits.txt", lines);
  auto results = search("needle");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->results.size(), 100u);
  EXPECT_TRUE(results->truncated);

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
  EXPECT_TRUE(results->truncated);
}

TEST_F(TextSearch, HonoursRepositoryIgnoreRulesUnlessAskedNotTo) {
  auto request = prepare_search(project.service(), "needle", std::nullopt, true, false);
  ASSERT_TRUE(request);
  auto no_repo = search_project_files(*request);
  ASSERT_FALSE(no_repo);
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

}  // namespace
}  // namespace tolv
