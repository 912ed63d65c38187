#pragma once
// The changes the watcher reports: one event per path, gathered into one batch per watched root.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace tolv {

enum class ChangeType { Created, Modified, Deleted, Renamed, Unknown };

struct FileChangeEvent {
  ChangeType change_type = ChangeType::Unknown;
  std::filesystem::path path;  // absolute, as reported; a root for a rescan event
  std::uint64_t timestamp = 0;  // seconds since 1970
  std::map<std::string, std::string> metadata;
};

struct FileChangeBatch {
  std::filesystem::path project_path;
  std::vector<FileChangeEvent> events;
  std::uint64_t timestamp = 0;
  std::uint64_t count = 0;
};

// Whole seconds since 1970; 0 for a clock set before it.
std::uint64_t unix_seconds_now();

// Tells the page to reload the whole repository: changes under `root` were lost.
FileChangeEvent make_rescan_event(const std::filesystem::path& root);
bool is_rescan_event(const FileChangeEvent& event);

const char* change_type_text(ChangeType type);

// Paths are kept as their bytes (`path_to_json`).
Json to_json_value(const FileChangeEvent& event);
Json to_json_value(const FileChangeBatch& batch);

}  // namespace tolv
