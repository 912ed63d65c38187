#pragma once
// An application handle that drops every event and picks no folder.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace tolv::testing {

class NullAppHandle : public AppHandle {
 public:
  void emit_raw(const std::string&, const std::string&) override {}
  std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
};

}  // namespace tolv::testing
