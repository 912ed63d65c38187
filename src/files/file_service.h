#pragma once
// The file operations' view of the project: its root and the names never listed or searched.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/locked.h"

namespace tolv {

struct FileService {
  std::vector<std::string> excluded_names{".git", "node_modules", "__pycache__", ".venv",
                                          "venv", "target",       "dist",        "build"};
  std::shared_ptr<RwLock<std::optional<std::filesystem::path>>> root =
      std::make_shared<RwLock<std::optional<std::filesystem::path>>>();
};

}  // namespace tolv
