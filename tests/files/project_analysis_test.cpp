// The project analysis walk on small fixtures.
#include "files/project_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

// The walk takes a folder and a list of names rather than the service; the fixture's service only
// supplies its list of excluded names.
Result<ProjectAnalysis> analyze(const ProjectFolder& project) {
  return analyze_project_tree(project.root(), project.service().excluded_names);
}

TEST(ProjectAnalysis, ReportsCountsLanguagesNamesAndLargestFiles) {
  ProjectFolder project;
  project.put("Cargo.toml", "[package]\nname = \"x\"\n");
  project.put("src/main.rs", "fn main() {\n}\n");
  project.put("src/lib.rs", "a\nb\nc");
  project.put("README.md", "# x\n");
  project.put(".github", "not a folder\n");
  project.put("empty.py", "");
  project.put("logo.png", "a\nb\nc\nd\n");
  project.put("blob.txt", std::string("a\n\0\n", 4));
  project.put("Build/skipped.rs", "x\n");
  project.put("node_modules/dep/index.js", "x\n");
  fs::create_directories(project.root() / "docs/.github");
  fs::create_symlink(project.root() / "src", project.root() / "src-link");

  auto analysis = analyze(project);
  ASSERT_TRUE(analysis) << analysis.error();
  // The eight are Cargo.toml, two Rust files, README.md, .github, empty.py, logo.png and blob.txt.
  // Build and node_modules are not entered, and src-link is neither followed nor counted.
  EXPECT_EQ(analysis->total_files, 8u);
  EXPECT_EQ(analysis->total_directories, 3u);  // src, docs, docs/.github
  // The sum leaves out logo.png, binary by extension, and blob.txt, binary by its NUL byte; both
  // still count as files.
  EXPECT_EQ(analysis->total_lines, 2u + 2u + 3u + 1u + 1u + 0u);
  EXPECT_EQ(analysis->languages, (std::map<std::string, std::uint64_t>{
                                     {"TOML", 1}, {"Rust", 2}, {"Markdown", 1}, {"Python", 1}}));
  std::vector<std::string> entry_points = analysis->entry_points;
  // Sorted on a copy, so the test does not depend on the order in which the walk meets the files.
  std::sort(entry_points.begin(), entry_points.end());
  EXPECT_EQ(entry_points, (std::vector<std::string>{"Cargo.toml", "src/lib.rs", "src/main.rs"}));
  std::vector<std::string> config_files = analysis->config_files;
  std::sort(config_files.begin(), config_files.end());
  // The plain file .github counts as a configuration file, while the folder docs/.github does not.
  EXPECT_EQ(config_files, (std::vector<std::string>{".github", "Cargo.toml", "README.md"}));
  // Eight files less the two binary ones; empty.py takes part with 0 lines.
  ASSERT_EQ(analysis->largest_files.size(), 6u);
  EXPECT_EQ(analysis->largest_files[0], (std::pair<std::string, std::uint64_t>{"src/lib.rs", 3}));
  EXPECT_EQ(analysis->largest_files.back().second, 0u);
  EXPECT_FALSE(analysis->truncated);

  Json json = to_json_value(*analysis);
  std::vector<std::string> keys;
  // Json keeps the order of insertion, so this also fixes the order of the fields in the output.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_files", "total_directories", "total_lines", "languages",
                                            "entry_points", "config_files", "largest_files", "truncated"}));
  EXPECT_EQ(json["largest_files"][0], Json::array({"src/lib.rs", 3}));
}

TEST(ProjectAnalysis, LargestFilesKeepsTenAndReplacesOnlyOnMoreLines) {
  ProjectFolder project;
  // The files f0 to f9 have 10 to 19 lines. The five-line file cannot displace any of them, while
  // the eleven-line one pushes out f0, so the smallest count kept is 11.
  for (int i = 0; i < 10; ++i) project.put("f" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(10 + i), '\n'));
  project.put("sub/five.txt", "1\n2\n3\n4\n5\n");
  project.put("sub2/eleven.txt", std::string(11, '\n'));
  auto analysis = analyze(project);
  ASSERT_TRUE(analysis);
  ASSERT_EQ(analysis->largest_files.size(), 10u);
  EXPECT_EQ(analysis->largest_files.front().second, 19u);
  for (const auto& [path, lines] : analysis->largest_files) EXPECT_NE(path, "sub/five.txt");
  EXPECT_EQ(analysis->largest_files.back().second, 11u);
}

TEST(ProjectAnalysis, OversizedFilesAreCountedButTheirLinesAreNot) {
  ProjectFolder project;
  // Exactly at the limit the lines are still counted. One byte more and the file adds only to the
  // file and language totals, and the result is marked as truncated.
  project.put("exact.txt", std::string(8388608, '\n'));
  project.put("over.rs", std::string(8388609, '\n'));
  auto analysis = analyze(project);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->total_files, 2u);
  EXPECT_EQ(analysis->total_lines, 8388608u);
  EXPECT_EQ(analysis->languages.at("Rust"), 1u);
  EXPECT_TRUE(analysis->truncated);
}

// Folders nested so deep that their full path is longer than the system accepts: the walk
// reaches them but cannot list them, whoever runs the test. Made and removed through descriptors.
class TooDeepFolders {
 public:
  // Each name is 200 bytes, within the usual limit of 255, but 24 levels make more than 4800
  // bytes, beyond the 4096 Linux accepts for a path.
  explicit TooDeepFolders(const fs::path& parent) : name_(200, 'd') {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 24 && fd >= 0; ++level) {
      ::mkdirat(fd, name_.c_str(), 0700);
      // Opening one name relative to its parent's descriptor keeps every call short, where the
      // full path would be refused.
      int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
      // Stores the parent of the folder just made, because the destructor removes each folder
      // through its parent.
      fds_.push_back(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
  ~TooDeepFolders() {
    // Runs from the deepest level up, since a directory can be removed only once it is empty.
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) {
      ::unlinkat(*it, name_.c_str(), AT_REMOVEDIR);
      ::close(*it);
    }
  }

 private:
  std::string name_;
  std::vector<int> fds_;
};

TEST(ProjectAnalysis, AFolderThatCannotBeListedFailsTheWholeAnalysis) {
  ProjectFolder project;
  project.put("a.txt", "x");
  // Declared after project and so destroyed before it: the deep folders are gone by the time the
  // temporary folder is cleaned up.
  TooDeepFolders deep(project.root());
  auto analysis = analyze(project);
  // The readable a.txt does not save the run; one folder that cannot be listed gives an error
  // instead of a partial result.
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error(), "Analysis error: File name too long (os error 36)");
}

TEST(ProjectAnalysis, AMissingRootFails) {
  testing::TempDir temp;
  // The temporary FileService lives until the end of the full expression, so its list stays valid
  // during the call.
  auto analysis = analyze_project_tree(temp.path() / "gone", FileService().excluded_names);
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error(), "Analysis error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tolv
