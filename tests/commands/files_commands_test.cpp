// Suites: FilesCommands, FilesCommandsWithoutProject
// The project file, search and analysis commands end to end through the command host.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::CommandHostClient;
using testing::git_in;

// Drives the file, search and analysis commands through a command host and compares their JSON
// answers with a small project on disk. SetUp writes four files into a new git repository and
// opens it in the host, which has to happen before a test calls anything else. The fixture's
// call() then adds the project's root as expectedRepo, while tests of the repository guard use
// host.call directly to leave it out or send another. Answers carry either "ok" or "error", and
// writes are also checked by reading the disk.
class FilesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path() / "project";
    fs::create_directories(root);
    git_in(root, {"init", "-q", "-b", "main"});
    // canonical() fails on a path that does not exist, so it follows the folder's creation. It
    // resolves symbolic links in the temporary path, and this resolved form is what is opened and
    // sent as expectedRepo.
    root = fs::canonical(root);
    testing::write_file(root / "README.md", "# Title\nneedle in the readme\n");
    testing::write_file(root / "src/main.rs", "fn main() {\n    println!(\"needle\");\n}\n");
    testing::write_file(root / ".gitignore", "*.log\n");
    // Matches the *.log rule but holds the same word as the other files, so a search shows whether
    // ignore rules were applied.
    testing::write_file(root / "debug.log", "needle\n");
    Json opened = host.call("initialize_project", {{"path", root.string()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  }
  // args is taken by value, so adding the key does not alter the caller's object.
  Json call(const std::string& cmd, Json args) {
    args["expectedRepo"] = root.string();
    return host.call(cmd, args);
  }

  testing::TempDir temp;
  fs::path root;
  // Declared after temp, so the host is destroyed before the directory it works in.
  CommandHostClient host;
};

TEST_F(FilesCommands, ListsReadsAndWrites) {
  Json listed = call("list_files", {{"directory", "."}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  std::vector<std::string> names;
  for (const auto& entry : listed["ok"]) names.push_back(entry["name"]);
  // The vector fixes the order too: the folder first, then files without regard to case, since
  // byte order would put README.md ahead of debug.log. The ignored debug.log is listed all the
  // same.
  EXPECT_EQ(names, (std::vector<std::string>{"src", ".gitignore", "debug.log", "README.md"}));  // .git left out

  Json nested = call("list_files", {{"directory", "src"}});
  ASSERT_EQ(nested["ok"].size(), 1u);
  EXPECT_EQ(nested["ok"][0]["path"], "src/main.rs");
  EXPECT_EQ(nested["ok"][0]["language"], "Rust");

  // A null startLine is accepted like an absent one. With maxLines 1 the content is the first line
  // followed by the truncation marker, and line_count is 2 although the file has three lines.
  Json read = call("read_file", {{"path", "src/main.rs"}, {"maxLines", 1}, {"startLine", nullptr}});
  EXPECT_EQ(read["ok"], (Json{{"path", "src/main.rs"},
                              {"content", "fn main() {\n\n\n[... truncated ...]"},
                              {"language", "Rust"},
                              {"line_count", 2},
                              {"is_binary", false},
                              {"truncated", true}}));

  // The notes folder does not exist yet, so the write has to create it.
  Json written = call("write_file", {{"path", "notes/new.txt"}, {"content", "written\n"}});
  ASSERT_TRUE(written.contains("ok")) << written.dump();
  EXPECT_EQ(written["ok"], nullptr);
  EXPECT_EQ(read_text(root / "notes/new.txt"), "written\n");
  // Rewriting keeps the file's mode and leaves no temporary file beside it.
  fs::permissions(root / "notes/new.txt", fs::perms(0754));
  EXPECT_EQ(call("write_file", {{"path", "notes/new.txt"}, {"content", "again\n"}})["ok"], nullptr);
  EXPECT_EQ(read_text(root / "notes/new.txt"), "again\n");
  // 0754 has execute bits that a newly created file does not normally get, so a replacement that
  // failed to carry the mode over would show here.
  EXPECT_EQ(fs::status(root / "notes/new.txt").permissions(), fs::perms(0754));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "notes"), fs::directory_iterator()), 1);

  // .git/config lies inside the root and is refused with the same message as a path that climbs
  // out of it.
  EXPECT_EQ(call("read_file", {{"path", ".git/config"}})["error"], "Path outside project or forbidden");
  EXPECT_EQ(call("write_file", {{"path", "../escape.txt"}, {"content", "x"}})["error"],
            "Path outside project or forbidden");
  EXPECT_FALSE(fs::exists(temp.path() / "escape.txt"));
}

TEST_F(FilesCommands, ArgumentsAndTheRepositoryGuardComeFirst) {
  EXPECT_EQ(call("list_files", Json::object())["error"],
            "invalid args `directory` for command `list_files`: command list_files missing required key directory");
  // Sent through host.call because the fixture's call() would add the missing expectedRepo.
  EXPECT_EQ(host.call("read_file", {{"path", "README.md"}})["error"], "Repository identity is required for this operation");
  Json negative = call("read_file", {{"path", "README.md"}, {"maxLines", -1}});
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(negative["error"].get<std::string>().rfind("invalid args `maxLines` for command `read_file`: ", 0), 0u)
      << negative.dump();

  // A real repository, but not the one the host has open, so the write must stop before touching
  // README.md.
  fs::path other = temp.path() / "other";
  fs::create_directories(other);
  git_in(other, {"init", "-q"});
  Json stale = host.call("write_file", {{"path", "README.md"}, {"content", "changed"}, {"expectedRepo", other.string()}});
  EXPECT_EQ(stale["error"], "Operation cancelled because the active repository changed");
  EXPECT_EQ(read_text(root / "README.md"), "# Title\nneedle in the readme\n");
}

TEST_F(FilesCommands, SearchesWithIgnoreRules) {
  // The query is trimmed and matched without case, so " NEEDLE " finds "needle"; debug.log stays
  // out because ignored files were not asked for.
  Json found = call("search_files", {{"query", " NEEDLE "}, {"filePattern", nullptr}, {"caseSensitive", false},
                                     {"includeIgnored", false}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["truncated"], false);
  // A set, because neither the order of results nor several matches in one file matter here.
  std::set<std::string> files;
  for (const auto& match : found["ok"]["results"]) files.insert(match["file_path"]);
  EXPECT_EQ(files, (std::set<std::string>{"README.md", "src/main.rs"}));

  // All three files contain the word; the pattern ".log", with no wildcard, narrows the result to
  // one.
  Json with_ignored = call("search_files", {{"query", "needle"}, {"filePattern", ".log"}, {"caseSensitive", true},
                                            {"includeIgnored", true}});
  ASSERT_EQ(with_ignored["ok"]["results"].size(), 1u);
  EXPECT_EQ(with_ignored["ok"]["results"][0],
            (Json{{"file_path", "debug.log"}, {"line_number", 1}, {"content", "needle"}, {"match_type", "content"}}));

  EXPECT_EQ(call("search_files", {{"query", "   "}, {"caseSensitive", true}, {"includeIgnored", true}})["error"],
            "Search query must not be empty");
  // filePattern is missing from this call as well, but only includeIgnored is reported, because
  // the pattern is optional.
  EXPECT_EQ(call("search_files", {{"query", "x"}, {"caseSensitive", true}})["error"],
            "invalid args `includeIgnored` for command `search_files`: command search_files missing required key "
            "includeIgnored");
}

TEST_F(FilesCommands, AnalysesTheProject) {
  Json analysis = call("analyze_project", Json::object());
  ASSERT_TRUE(analysis.contains("ok")) << analysis.dump();
  // The ignored debug.log is counted here. The one directory is src: neither the root nor .git
  // adds to the number.
  EXPECT_EQ(analysis["ok"]["total_files"], 4);
  EXPECT_EQ(analysis["ok"]["total_directories"], 1);
  // README.md, src/main.rs, .gitignore and debug.log in turn, 7 lines in all.
  EXPECT_EQ(analysis["ok"]["total_lines"], 2 + 3 + 1 + 1);
  EXPECT_EQ(analysis["ok"]["languages"], (Json{{"Markdown", 1}, {"Rust", 1}}));
  EXPECT_EQ(analysis["ok"]["entry_points"], Json::array({"src/main.rs"}));
  std::set<std::string> config;
  for (const auto& name : analysis["ok"]["config_files"]) config.insert(name);
  EXPECT_EQ(config, (std::set<std::string>{"README.md", ".gitignore"}));
  // Each entry pairs a path with its line count; main.rs with 3 lines comes ahead of README.md
  // with 2.
  EXPECT_EQ(analysis["ok"]["largest_files"][0], Json::array({"src/main.rs", 3}));
  EXPECT_EQ(analysis["ok"]["truncated"], false);
}

// Uses no fixture, since SetUp would open a project. A call with expectedRepo gets as far as
// finding no open repository, while one without it is stopped earlier by the identity check.
TEST(FilesCommandsWithoutProject, RefuseWithoutARepository) {
  testing::TempDir temp;
  CommandHostClient host;
  EXPECT_EQ(host.call("list_files", {{"directory", "."}, {"expectedRepo", temp.path().string()}})["error"],
            "No repository is open");
  EXPECT_EQ(host.call("analyze_project", Json::object())["error"], "Repository identity is required for this operation");
}

}  // namespace
}  // namespace tolv
