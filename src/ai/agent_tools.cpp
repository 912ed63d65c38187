/*
 * Carries out the model's tool calls: picks the tool by name, checks its arguments and returns a
 * JSON object or a failure message. Reading and writing share the turn's record of file texts. A
 * whole read enters the file there, a write over an existing file goes ahead only while the file
 * still matches its entry, and the written text then becomes the entry.
 */
#include "ai/agent_tools.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "files/dir_listing.h"
#include "files/file_preview.h"
#include "files/file_write.h"
#include "files/project_paths.h"
#include "files/shell_command.h"
#include "json/sorted_keys.h"
#include "util/lossy_utf8.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

constexpr std::uint64_t kReadLines = 1000;
constexpr std::size_t kReadChars = 16000;      // text handed back, and the size of a recorded read
constexpr std::size_t kWriteBytesLimit = 32000;
constexpr std::size_t kCommandBytesLimit = 8000;
constexpr std::size_t kOutputChars = 4000;
constexpr std::size_t kListedEntries = 100;

// The limit applies to the repaired text. That text is local, so the part kept is copied into a
// new string before returning.
std::string first_chars_of(const std::string& text, std::size_t count) {
  std::string valid = lossy_utf8(text);
  return std::string(first_chars(valid, count).first);
}

Result<Json> read_file(const FileService& files, const Json& args, TurnReads& turn_reads) {
  auto path = required_tool_arg(args, "path");
  if (!path) return fail(path.error());
  auto preview = read_project_file(files, *path, kReadLines, std::nullopt);
  if (!preview) return fail(preview.error());
  // Recorded only when the model gets the complete text. A binary file, one cut at 1000 lines or
  // one above 16000 bytes makes no entry, so reading it does not open the way to replacing it.
  if (!preview->is_binary && !preview->truncated && preview->content.size() <= kReadChars) {
    turn_reads[*path] = preview->content;
  }
  auto [kept, cut] = first_chars(preview->content, kReadChars);
  if (cut) {
    preview->content = std::string(kept);
    preview->truncated = true;
  }
  return Json{{"content", preview->content},     {"is_binary", preview->is_binary},
              {"language", preview->language},   {"line_count", preview->line_count},
              {"path", preview->path},           {"truncated", preview->truncated}};
}

Result<Json> write_file(const FileService& files, const Json& args, TurnReads& turn_reads) {
  auto path = required_tool_arg(args, "path");
  if (!path) return fail(path.error());
  auto content = required_tool_arg(args, "content");
  if (!content) return fail(content.error());
  if (content->size() > kWriteBytesLimit) return fail("Write is too large; split the change");
  // Confined first, so that no answer tells whether a file outside the project exists.
  auto root = files.current_root();
  if (!root) return fail(kNoProjectLoaded);
  const std::filesystem::path target = join_to_root(*root, *path);
  if (!is_write_target_allowed(files, target)) return fail(kPathForbidden);
  std::error_code error;
  // The link itself is examined, not what it points to, so a dangling link counts as existing and
  // needs a recorded read as well.
  auto status = std::filesystem::symlink_status(target, error);
  bool exists = !error && status.type() != std::filesystem::file_type::not_found;
  if (exists) {
    // The key is the path exactly as the model wrote it: a file read as ./a.txt has no entry under
    // a.txt.
    auto recorded = turn_reads.find(*path);
    if (recorded == turn_reads.end()) return fail("Read the complete existing file before replacing it");
    // Read with the same line limit as the recorded text, so the two can be compared directly. A
    // difference means that something else, perhaps a command of this same turn, changed the file
    // since, and replacing it would lose that change.
    auto again = read_project_file(files, *path, kReadLines, std::nullopt);
    if (!again) return fail(again.error());
    if (again->truncated || again->content != recorded->second) {
      return fail("File changed or was truncated; read it again before editing");
    }
  }
  if (auto written = write_project_file(files, *path, *content); !written) return fail(written.error());
  // The model knows the text it has just written, so it may replace the file again in this turn
  // without another read, as long as the file still reads back whole and equal.
  turn_reads[*path] = *content;
  return Json{{"written", *path}};
}

Result<Json> run_command(const std::string& repo_path, const Json& args) {
  auto command = required_tool_arg(args, "command");
  if (!command) return fail(command.error());
  // Trimming only serves the test for a blank command; the size limit and the shell get the text
  // as it was given.
  if (trim_unicode_whitespace(*command).empty() || command->size() > kCommandBytesLimit) return fail("Invalid command");
  std::optional<Result<CommandOutput>> ran;
  try {
    ran = run_shell_command(*command, repo_path);
  } catch (const std::exception&) {
    return fail("Command task interrupted");
  }
  // The first star opens the optional, so this tests whether the runner itself failed. A command's
  // exit code is not judged here but handed to the model as "code".
  if (!*ran) return fail(ran->error());
  const CommandOutput& output = ran->value();
  return Json{{"code", output.code},
              {"stderr", first_chars_of(output.stderr_text, kOutputChars)},
              {"stdout", first_chars_of(output.stdout_text, kOutputChars)}};
}

Result<Json> list_directory(const FileService& files, const Json& args) {
  auto path = required_tool_arg(args, "path");
  if (!path) return fail(path.error());
  auto entries = list_project_dir(files, *path);
  if (!entries) return fail(entries.error());
  Json listed = Json::array();
  // Entries past the hundredth are left out; an empty directory gives an empty array.
  for (std::size_t i = 0; i < entries->size() && i < kListedEntries; ++i) {
    listed.push_back(with_sorted_keys(to_json_value((*entries)[i])));
  }
  return Json{{"files", std::move(listed)}};
}

}  // namespace

// An empty string is accepted, which lets write_file create an empty file; run_command refuses
// blank text on its own.
Result<std::string> required_tool_arg(const Json& args, const std::string& key) {
  if (!args.is_object()) return fail("Missing tool argument: " + key);
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return fail("Missing tool argument: " + key);
  return found->get<std::string>();
}

Result<Json> run_agent_tool(const FileService& files, const std::string& repo_path, const std::string& name,
                            const Json& args, TurnReads& turn_reads) {
  if (name == "read_file") return read_file(files, args, turn_reads);
  if (name == "write_file") return write_file(files, args, turn_reads);
  if (name == "run_command") return run_command(repo_path, args);
  if (name == "list_directory") return list_directory(files, args);
  return fail("Unknown local tool: " + name);
}

}  // namespace tolv
