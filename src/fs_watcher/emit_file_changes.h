#pragma once
// Sends a batch to the page as the event "file-changes".
#include "platform/app_handle.h"
#include "fs_watcher/file_change.h"

namespace tolv {

void emit_file_changes(AppHandle& app, const FileChangeBatch& batch);

}  // namespace tolv
