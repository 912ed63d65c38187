/*
 * Builds the events and batches and turns them into JSON. A rescan is an ordinary event marked by
 * a metadata entry, so it passes through the same queue, pending map and serialisation as a real
 * change.
 */
#include "fs_watcher/file_change.h"

#include <chrono>

#include "json/encode.h"
#include "json/to_json.h"

namespace tolv {

std::uint64_t unix_seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The cast truncates toward zero, so only a clock at least one full second before 1970 gives a
  // negative count.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

FileChangeEvent make_rescan_event(const std::filesystem::path& root) {
  // The path is the root itself, so in the pending map this row shares its key with a change to
  // the root folder, and the later of the two stays.
  return FileChangeEvent{ChangeType::Unknown, root, unix_seconds_now(), {{"rescan", "true"}}};
}

bool is_rescan_event(const FileChangeEvent& event) {
  auto found = event.metadata.find("rescan");
  // The value is the text "true", not a JSON boolean, and both key and value must match.
  return found != event.metadata.end() && found->second == "true";
}

const char* change_type_text(ChangeType type) {
  switch (type) {
    case ChangeType::Created: return "created";
    case ChangeType::Modified: return "modified";
    case ChangeType::Deleted: return "deleted";
    case ChangeType::Renamed: return "renamed";
    case ChangeType::Unknown: break;
  }
  return "unknown";
}

Json to_json_value(const FileChangeEvent& event) {
  // Starting from an object keeps the field an object when the event has no metadata.
  Json metadata = Json::object();
  for (const auto& [key, value] : event.metadata) metadata[key] = value;
  return Json{{"change_type", change_type_text(event.change_type)},
              {"path", path_to_json(event.path)},
              {"timestamp", event.timestamp},
              {"metadata", std::move(metadata)}};
}

Json to_json_value(const FileChangeBatch& batch) {
  return Json{{"project_path", path_to_json(batch.project_path)},
              {"events", to_json(batch.events)},
              {"timestamp", batch.timestamp},
              {"count", batch.count}};
}

}  // namespace tolv
