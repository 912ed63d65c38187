#pragma once
// The file operations' view of the project: its root and the names never listed or searched.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "concurrency/locked.h"

namespace tolv {

struct FileService {
  std::vector<std::string> excluded_names{".git", "node_modules", "__pycache__", ".venv",
                                          "venv", "target",       "dist",        "build"};
  std::shared_ptr<RwLock<std::optional<std::filesystem::path>>> root =
      std::make_shared<RwLock<std::optional<std::filesystem::path>>>();

  void set_root(std::filesystem::path path) const { *root->write() = std::move(path); }
  void clear_root() const { root->write()->reset(); }
  // A copy of the root, taken under the shared lock and released at once.
  std::optional<std::filesystem::path> current_root() const { return *root->read(); }
};

}  // namespace tolv
