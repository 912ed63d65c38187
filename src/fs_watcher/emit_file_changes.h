#pragma once
// Sends a batch to the page as the event "file-changes".
#include "platform/app_handle.h"
#include "fs_watcher/file_change.h"
#include "util/result.h"

namespace tolv {

// Fails, and sends nothing, when a path of the batch is not valid UTF-8.
Status<> emit_file_changes(AppHandle& app, const FileChangeBatch& batch);

}  // namespace tolv
