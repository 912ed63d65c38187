#pragma once
// Tells a local AI back end which project was opened: POST {base}/events with
// {"event": "project_loaded", "path": root}. The answer, or its absence, is ignored.
#include <filesystem>

#include "ai/http_ai_backend.h"

namespace tolv {

// Sent while the switch lock is held, so it has short limits of its own: a silent back end
// delays a switch by a few seconds at most.
void notify_project_loaded(const HttpAiBackend& bridge, const std::string& root_text);

}  // namespace tolv
