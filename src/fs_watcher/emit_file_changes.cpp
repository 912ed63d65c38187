/*
 * Serialises each batch and passes it on as an application event.
 */
#include "fs_watcher/emit_file_changes.h"

namespace tolv {

void emit_file_changes(AppHandle& app, const FileChangeBatch& batch) {
  emit_event(app, "file-changes", to_json_value(batch));
}

}  // namespace tolv
