/*
 * Runs an MCP server as a child process and exchanges JSON messages with it, one per line, through
 * its standard input and output. Connecting starts the child and sets both pipes and the process
 * together; a request writes its line and then reads until a reply carries its id, with one
 * deadline for both steps. Disconnecting closes the pipes before it deals with the process.
 */
#include "mcp/transport/stdio_transport.h"

#include <cerrno>

#include "json/parse.h"
#include "util/os_error.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::mcp {
namespace {

// Same JSON type and value: the integer 7 matches 7, not 7.0 or "7".
bool same_id(const Json& found, const Json& sent) {
  // Integers are compared by value first, because equal numbers may be stored as signed and
  // unsigned, for which type() differs.
  if (found.is_number_integer() && sent.is_number_integer()) return found == sent;
  return found.type() == sent.type() && found == sent;
}

}  // namespace

Status<McpError> StdioTransport::connect() {
  // A child that was started before is kept, so a repeated connect does not launch a second one;
  // this does not test whether it still runs.
  if (child_) return ok_unit;
  if (trim_unicode_whitespace(launch_.command).empty()) {
    return fail(McpError::connection("MCP stdio command cannot be empty"));
  }
  platform::ProcessSpec spec;
  spec.program = launch_.command;
  spec.args = launch_.args;
  spec.cwd = launch_.working_dir;
  spec.env = platform::current_environment();
  // Applied on top of this process's own environment, so the configured values take precedence
  // over inherited ones.
  for (const auto& [name, value] : launch_.env) platform::set_env(spec.env, name, value);

  auto started = platform::start_piped_child(spec);
  if (!started) return fail(McpError::connection("Could not start MCP server: " + os_error_text(started.error())));
  platform::UniqueFd input = started->take_stdin();
  if (!input.valid()) return fail(McpError::connection("Could not open MCP server stdin"));
  platform::UniqueFd output = started->take_stdout();
  if (!output.valid()) return fail(McpError::connection("Could not open MCP server stdout"));
  // The members are set only once both pipes are valid, so a failed connect leaves the transport
  // unconnected.
  stdin_.emplace(std::move(input));
  stdout_.emplace(std::move(output));
  child_.emplace(std::move(started.value()));
  return ok_unit;
}

Status<McpError> StdioTransport::disconnect() {
  stdin_.reset();
  stdout_.reset();
  if (!child_) return ok_unit;
  platform::ChildProcess child = std::move(*child_);
  // Cleared before the steps that can fail: even when an error is returned, is_connected answers
  // false and a new connect can start another child.
  child_.reset();
  auto exited = child.try_wait();
  if (!exited) return fail(McpError::connection("Could not inspect MCP server process: " + os_error_text(exited.error())));
  if (exited.value()) {
    (void)child.wait();
    return ok_unit;
  }
  // A child still running at the check above gets no grace period. The wait that follows collects
  // its exit status, so that no zombie process remains.
  platform::kill_process_tree(child);
  auto waited = child.wait();
  if (!waited) return fail(McpError::connection("Could not stop MCP server: " + os_error_text(waited.error())));
  return ok_unit;
}

Status<McpError> StdioTransport::write_line(const JsonRpcRequest& message, Deadline deadline) {
  std::string text = request_direct_text(message);
  text.push_back('\n');
  auto written = platform::write_to_pipe(stdin_->get(), text, deadline);
  if (!written) {
    if (written.error() == ETIMEDOUT) return fail(McpError::timeout());
    return fail(McpError::connection("MCP server stdin failed: " + os_error_text(written.error())));
  }
  return ok_unit;
}

Status<McpError> StdioTransport::send_notification(JsonRpcRequest notification, Deadline deadline) {
  if (notification.id) return fail(McpError::protocol("A JSON-RPC notification must not have an id"));
  if (!stdin_) return fail(McpError::connection("Stdio transport is not connected"));
  return write_line(notification, deadline);
}

Result<JsonRpcResponse, McpError> StdioTransport::send_request(JsonRpcRequest request, Deadline deadline) {
  // Without an id the loop below could not tell which line is the answer.
  if (!request.id) return fail(McpError::protocol("Stdio request is missing its JSON-RPC id"));
  const Json id = *request.id;
  if (!stdin_) return fail(McpError::connection("Stdio transport is not connected"));
  auto written = write_line(request, deadline);
  if (!written) return fail(written.error());
  if (!stdout_) return fail(McpError::connection("Stdio transport is not connected"));

  for (;;) {
    auto line = stdout_->read_line(kMaxStdioLineBytes, deadline);
    switch (line.outcome) {
      case PipeLineReader::Outcome::Timeout: return fail(McpError::timeout());
      case PipeLineReader::Outcome::Error:
        return fail(McpError::connection("MCP server stdout failed: " + os_error_text(line.error)));
      case PipeLineReader::Outcome::EndOfStream:
        return fail(McpError::connection("MCP server closed stdout before replying"));
      case PipeLineReader::Outcome::TooLong:
        return fail(McpError::protocol(kMcpResponseTooLarge));
      case PipeLineReader::Outcome::Line: break;
    }
    // Checked before parsing, so bad bytes are reported as a connection failure and not as a
    // serialization error.
    if (!is_valid_utf8(line.bytes)) {
      return fail(McpError::connection("MCP server stdout failed: stream did not contain valid UTF-8"));
    }
    auto value = parse_json(line.bytes);
    if (!value) return fail(McpError::serialization(value.error()));
    if (!value->is_object()) continue;
    auto found = value->find("id");
    // Passes over notifications and replies to other requests. While waiting for id 7, for
    // instance, a late reply with id 6 from a request that timed out is dropped. A line that is
    // not JSON at all ends the request instead.
    if (found == value->end() || !same_id(*found, id)) continue;
    auto response = read_jsonrpc_response(*value);
    if (!response) return fail(McpError::serialization(response.error()));
    return std::move(response.value());
  }
}

}  // namespace tolv::mcp
