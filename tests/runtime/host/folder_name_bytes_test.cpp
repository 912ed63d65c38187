// Suites: HostFolderNameBytes
// A repository in a folder whose name is not UTF-8 (Latin-1 "café"), worked on through the command
// host as the page works: the folder chooser's answer opened, and every later command naming the
// repository by the path the open answered reaches that folder, as git sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "json/page_json.h"
#include "support/git_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

using testing::git_in;

// A host process is started with its folder chooser preset to a given path, then asked one command
// at a time, each request waiting for its answer. The test opens the chosen folder and passes the
// path from that answer to every later command as "expectedRepo". After each step git is run
// directly in the same folder, so the host's view is compared with an independent one. The
// folder's name holds a byte that is not valid UTF-8, which must survive the trip through JSON in
// both directions.
class Host {
 public:
  explicit Host(const std::filesystem::path& picked)
      : process_(TOLV_HOST_BIN, {},
                 {{"TOLV_AI_URL", "http://127.0.0.1:9"},
                  {"TOLV_CONFIG_FILE", ""},
                  {"SPDLOG_LEVEL", std::nullopt},
                  {"TOLV_HOST_PICK_FOLDER", picked.native()}}) {}
  // End of input is the host's signal to finish. The body runs before process_ is destroyed, so
  // the pipe is closed by then.
  ~Host() { process_.close_stdin(); }

  // The answer's line as the host wrote it, and its value read as the page reads it.
  struct Answer {
    std::string line;
    Json value;
  };
  // A timeout or closed output gives an empty line and a null value. An unparsable answer keeps
  // its line, which the assertions print. The id in the answer is not compared, as one request is
  // in flight at a time.
  Answer ask(const std::string& command, const Json& args) {
    process_.write(encode_page_json(Json{{"id", ++id_}, {"cmd", command}, {"args", args}}).value() + "\n");
    auto line = process_.read_line(std::chrono::seconds(120));
    if (!line) return {"", Json()};
    auto value = parse_page_json(*line);
    return {*line, value ? value.value() : Json()};
  }

 private:
  testing::Subprocess process_;
  int id_ = 0;
};

// Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(HostFolderNameBytes, OpenedFromTheChooserItsStatusStagingAndCommitReachTheFolder) {
  testing::TempDir temp;
  // The path is made canonical because it is later compared byte for byte with the one the host
  // answers, and a symbolic link in the temporary directory would make them differ.
  const std::filesystem::path repo = std::filesystem::canonical(temp.path()) / "caf\xe9";
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  testing::write_file(repo / "a.txt", "one\n");
  git_in(repo, {"add", "a.txt"});
  git_in(repo, {"commit", "-q", "-m", "Initial"});
  // After the commit, a.txt is a modified tracked file and b.txt an untracked one, so both kinds
  // take part in status and staging.
  testing::write_file(repo / "a.txt", "two\n");
  testing::write_file(repo / "b.txt", "new\n");

  Host host(repo);
  const auto picked = host.ask("pick_folder", Json::object());
  // The byte E9 travels as the lone surrogate U+DCE9, that is DC00 plus E9. The page's parser
  // turns it back into the byte, as the native path comparison below shows.
  EXPECT_NE(picked.line.find(R"(caf\udce9")"), std::string::npos) << picked.line;
  ASSERT_TRUE(picked.value["ok"].is_string()) << picked.line;
  ASSERT_EQ(picked.value["ok"].get<std::string>(), repo.native()) << picked.line;

  const auto opened = host.ask("initialize_project", {{"path", picked.value["ok"]}});
  ASSERT_TRUE(opened.value.contains("ok")) << opened.line;
  EXPECT_EQ(opened.value["ok"]["path"].get<std::string>(), repo.native());
  EXPECT_EQ(opened.value["ok"]["name"], "caf\xef\xbf\xbd");  // shown with U+FFFD
  EXPECT_EQ(opened.value["ok"]["git_branch"], "main");
  // Taken from the answer and not from repo, so later commands use the path as the page would hold
  // it.
  const Json expected = opened.value["ok"]["path"];

  const auto status = host.ask("get_status", {{"expectedRepo", expected}});
  ASSERT_TRUE(status.value["ok"].is_array()) << status.line;
  std::vector<std::string> listed;
  for (const auto& entry : status.value["ok"]) listed.push_back(entry[0].get<std::string>());  // [path, type, kind]
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> by_git;
  // The first listing names changed tracked files, the second untracked ones; together they should
  // equal the host's status. Both sides are sorted since their orders may differ.
  for (const auto& listing : {std::vector<std::string>{"diff", "--name-only"},
                               std::vector<std::string>{"ls-files", "--others", "--exclude-standard"}}) {
    for (const auto& line : lines_of(git_in(repo, listing))) by_git.push_back(line);
  }
  std::sort(by_git.begin(), by_git.end());
  EXPECT_EQ(listed, by_git);

  const auto staged = host.ask("stage_files", {{"paths", {"a.txt", "b.txt"}}, {"expectedRepo", expected}});
  EXPECT_TRUE(staged.value.contains("ok")) << staged.line;
  // Asking git for the index shows that staging reached this repository and not merely that the
  // host answered "ok".
  EXPECT_EQ(git_in(repo, {"diff", "--cached", "--name-only"}), "a.txt\nb.txt");

  const auto committed = host.ask("commit", {{"message", "Made in a Latin-1 folder"}, {"expectedRepo", expected}});
  EXPECT_TRUE(committed.value.contains("ok")) << committed.line;
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), "Made in a Latin-1 folder");
  EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "");
  // The empty format leaves out the commit header, so just the file names remain.
  EXPECT_EQ(git_in(repo, {"show", "--format=", "--name-only", "HEAD"}), "a.txt\nb.txt");
}

}  // namespace
}  // namespace tolv
