// The agent's local tools over a temporary project: limits, argument rules and read-before-write.
#include "ai/agent_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

// Runs the agent's tools by name over a temporary project and checks their limits, argument rules
// and answers. One record of reads is handed to every call of a test, and that is how a read_file
// permits a later write_file to replace the same file. Files put into the project directly bypass
// that record, so they stand for changes made outside the agent.
struct ToolRun {
  testing::ProjectFolder project;
  TurnReads reads;
  Result<Json> run(const std::string& name, const Json& args) {
    return run_agent_tool(project.service(), project.root().string(), name, args, reads);
  }
  // Success is turned into text with an "ok: " prefix, so one string comparison covers both
  // outcomes and an unexpected success shows its answer.
  std::string error(const std::string& name, const Json& args) {
    auto outcome = run(name, args);
    return outcome ? "ok: " + outcome->dump() : outcome.error();
  }
};

TEST(AgentTools, NamesAndArgumentsAreTakenExactly) {
  ToolRun tools;
  EXPECT_EQ(tools.error("Read_File", {{"path", "a"}}), "Unknown local tool: Read_File");
  EXPECT_EQ(tools.error("read_file ", {{"path", "a"}}), "Unknown local tool: read_file ");
  EXPECT_EQ(tools.error("", Json::object()), "Unknown local tool: ");
  // A path of the wrong type, an absent path and arguments that are not an object at all get the
  // same message.
  for (const Json& args : {Json{{"path", 7}}, Json::object(), Json(7)}) {
    EXPECT_EQ(tools.error("read_file", args), "Missing tool argument: path");
    EXPECT_EQ(tools.error("list_directory", args), "Missing tool argument: path");
  }
  EXPECT_EQ(tools.error("write_file", Json::object()), "Missing tool argument: path");
  // Arguments are checked in order: the empty object above is told about the path, and content is
  // named only once a path is there.
  EXPECT_EQ(tools.error("write_file", {{"path", "a"}}), "Missing tool argument: content");
  EXPECT_EQ(tools.error("run_command", {{"command", nullptr}}), "Missing tool argument: command");
}

TEST(AgentTools, ReadAnswersSortedFieldsAndCutsLongText) {
  ToolRun tools;
  tools.project.put("src/a.txt", "one\ntwo\n");
  auto read = tools.run("read_file", {{"path", "src/a.txt"}});
  ASSERT_TRUE(read) << read.error();
  // Comparing the dump fixes the key order too. The final newline does not start a third line, so
  // the count is 2.
  EXPECT_EQ(read->dump(),
            R"({"content":"one\ntwo\n","is_binary":false,"language":"","line_count":2,"path":"src/a.txt","truncated":false})");
  tools.project.put("long.txt", std::string(20000, 'x'));
  auto long_read = tools.run("read_file", {{"path", "long.txt"}});
  ASSERT_TRUE(long_read);
  EXPECT_EQ((*long_read)["content"].get<std::string>().size(), 16000u);
  EXPECT_TRUE((*long_read)["truncated"].get<bool>());
  // A read cut from 20000 to 16000 characters is not recorded, so it cannot permit a replacement
  // that would lose the unseen rest.
  EXPECT_EQ(tools.reads.count("long.txt"), 0u);
}

TEST(AgentTools, ReplacingNeedsAWholeUnchangedRead) {
  ToolRun tools;
  // A new file needs no read; its folders are made.
  EXPECT_EQ(tools.error("write_file", {{"path", "new/b.txt"}, {"content", "b"}}), R"(ok: {"written":"new/b.txt"})");
  EXPECT_EQ(tools.project.read("new/b.txt"), "b");

  tools.project.put("a.txt", "old\n");
  tools.reads.clear();  // a new turn
  EXPECT_EQ(tools.error("write_file", {{"path", "a.txt"}, {"content", "x"}}),
            "Read the complete existing file before replacing it");
  ASSERT_TRUE(tools.run("read_file", {{"path", "a.txt"}}));
  // Reads are matched by the path as written: "./a.txt" is the same file, but it was not read
  // under that name.
  EXPECT_EQ(tools.error("write_file", {{"path", "./a.txt"}, {"content", "x"}}),
            "Read the complete existing file before replacing it");
  EXPECT_EQ(tools.error("write_file", {{"path", "a.txt"}, {"content", "new\n"}}), R"(ok: {"written":"a.txt"})");
  // No new read is needed after the agent's own write, because the record then follows the content
  // just written.
  EXPECT_EQ(tools.error("write_file", {{"path", "a.txt"}, {"content", "newer\n"}}), R"(ok: {"written":"a.txt"})");
  tools.project.put("a.txt", "changed by the user\n");
  // The file no longer holds "newer\n", the last content the agent knew, so the write is refused
  // and the user's text stays.
  EXPECT_EQ(tools.error("write_file", {{"path", "a.txt"}, {"content", "mine"}}),
            "File changed or was truncated; read it again before editing");
  EXPECT_EQ(tools.project.read("a.txt"), "changed by the user\n");

  EXPECT_TRUE(tools.run("write_file", {{"path", "max.txt"}, {"content", std::string(32000, 'm')}}));
  // The limit is inclusive: 32000 characters pass and 32001 do not.
  EXPECT_EQ(tools.error("write_file", {{"path", "big.txt"}, {"content", std::string(32001, 'm')}}),
            "Write is too large; split the change");
}

// A FIFO in the project is refused by name at once: never read (it would wait for a writer) nor
// replaced.
TEST(AgentTools, AFifoIsRefusedAtOnce) {
  ToolRun tools;
  ASSERT_EQ(::mkfifo((tools.project.root() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(tools.error("read_file", {{"path", "pipe"}}), "Failed to read file: 'pipe' is a FIFO, not a regular file");
  // The failed read left no record, so the pipe is refused like any existing file that was not
  // read.
  EXPECT_EQ(tools.error("write_file", {{"path", "pipe"}, {"content", "x"}}),
            "Read the complete existing file before replacing it");
  EXPECT_TRUE(std::filesystem::is_fifo(tools.project.root() / "pipe"));
}

// "\\" and ":" are name characters: the tools act on exactly the file named.
TEST(AgentTools, NamesWithBackslashOrColonAreTakenAsWritten) {
  ToolRun tools;
  // Both spellings exist side by side, so a tool that turned the backslash into a slash would
  // return "slash\n" and fail below.
  tools.project.put("a/b", "slash\n");
  tools.project.put("a\\b", "backslash\n");
  tools.project.put("C:notes", "colon\n");
  auto read = tools.run("read_file", {{"path", "a\\b"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], "backslash\n");
  // The name holds one backslash; the raw string shows two because JSON escapes it.
  EXPECT_EQ(tools.error("write_file", {{"path", "a\\b"}, {"content", "new\n"}}), R"(ok: {"written":"a\\b"})");
  EXPECT_EQ(tools.project.read("a\\b"), "new\n");
  EXPECT_EQ(tools.project.read("a/b"), "slash\n");
  auto colon = tools.run("read_file", {{"path", "C:notes"}});
  ASSERT_TRUE(colon) << colon.error();
  EXPECT_EQ((*colon)["content"], "colon\n");
}

TEST(AgentTools, RunCommandInTheRepositoryWithLimits) {
  ToolRun tools;
  auto ran = tools.run("run_command", {{"command", "  pwd; echo err >&2; exit 3"}});
  ASSERT_TRUE(ran) << ran.error();
  // A non-zero exit is part of a successful answer, not a tool error, so the agent can see the
  // code and both output streams.
  EXPECT_EQ((*ran)["code"], 3);
  EXPECT_EQ((*ran)["stdout"], tools.project.root().string() + "\n");
  EXPECT_EQ((*ran)["stderr"], "err\n");
  EXPECT_EQ(ran->begin().key(), "code");
  auto loud = tools.run("run_command", {{"command", "head -c 10000 /dev/zero | tr '\\0' y"}});
  ASSERT_TRUE(loud);
  // Output of 10000 characters is cut to 4000 without an error.
  EXPECT_EQ((*loud)["stdout"].get<std::string>(), std::string(4000, 'y'));
  EXPECT_EQ(tools.error("run_command", {{"command", " \t\n"}}), "Invalid command");
  // Length is measured before blanks are trimmed; trimmed first, this command would be just "x"
  // and would pass.
  EXPECT_EQ(tools.error("run_command", {{"command", std::string(8001, ' ') + "x"}}), "Invalid command");
  // Four letters and 7996 spaces make exactly 8000 characters, the longest command accepted.
  EXPECT_TRUE(tools.run("run_command", {{"command", "true" + std::string(7996, ' ')}}));
}

TEST(AgentTools, ListKeepsTheFirstHundredEntries) {
  ToolRun tools;
  // Starting at 1000 gives all names four digits, f1000 to f1249, so name order equals number
  // order and f1000 must come first.
  for (int i = 0; i < 250; ++i) tools.project.put("many/f" + std::to_string(1000 + i), "");
  auto listed = tools.run("list_directory", {{"path", "many"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["files"].size(), 100u);
  const Json& first = (*listed)["files"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"is_directory", "language", "modified", "name", "path", "path_is_utf8", "size"}));
  EXPECT_EQ(first["name"], "f1000");
}

}  // namespace
}  // namespace tolv
