#pragma once
// What commands may ask of the running application, whichever front end runs it:
// events to every listener of the page, and the folder and save dialogs.
#include <filesystem>
#include <optional>
#include <string>

#include "json/json.h"

namespace tolv {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers an already encoded JSON payload to every listener of `event`; any thread may call it.
  virtual void emit_raw(const std::string& event, const std::string& payload_json) = 0;
  // Shows the system's folder dialog and waits for the user; the chosen folder, or nothing when
  // the dialog was cancelled. Called from command threads, never from the UI thread.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  // Shows the system's save dialog and waits for the user; the chosen path, or nothing when the
  // dialog was cancelled (always, for a front end without one). Called from command threads.
  virtual std::optional<std::filesystem::path> save_file(const std::string& title) {
    (void)title;
    return std::nullopt;
  }
};

// Encodes and emits; a payload that cannot be encoded is not emitted.
void emit_event(AppHandle& app, const std::string& event, const Json& payload);

}  // namespace tolv
