#include "fs_watcher/emit_file_changes.h"

#include "json/encode.h"

namespace tolv {

Status<> emit_file_changes(AppHandle& app, const FileChangeBatch& batch) {
  Json payload;
  try {
    payload = to_json_value(batch);
  } catch (const JsonEncodeError& error) {
    return fail(error.what());
  }
  emit_event(app, "file-changes", payload);
  return ok_unit;
}

}  // namespace tolv
