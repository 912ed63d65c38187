#pragma once
// The agent's four local tools over the project's file services and the shell runner, with
// their own limits and the rule that an existing file is replaced only after a whole read.
#include <string>
#include <unordered_map>

#include "files/file_service.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

// Path argument as the model wrote it → the file's whole text as last read whole or written.
using TurnReads = std::unordered_map<std::string, std::string>;

// The text value of `key`, or "Missing tool argument: {key}".
Result<std::string> required_tool_arg(const Json& args, const std::string& key);

// Runs one validated tool call; the object for the model, or a message. Blocking.
Result<Json> run_agent_tool(const FileService& files, const std::string& repo_path, const std::string& name,
                            const Json& args, TurnReads& turn_reads);

}  // namespace tolv
