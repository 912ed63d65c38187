#pragma once
// One folder of the project, as the file tree shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/file_service.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct FileEntry {
  std::string path;  // relative to the project root, "/"-separated
  std::string name;
  bool path_is_utf8 = true;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // whole seconds since 1970
  std::optional<std::string> language;
};

Json to_json_value(const FileEntry& entry);

// Lists `requested_path` ("" or "." for the root): folders first, then by lowercase name, then
// by exact name; excluded names left out. Does not descend. Blocking.
Result<std::vector<FileEntry>> list_project_dir(const FileService& service, const std::string& requested_path);

}  // namespace tolv
