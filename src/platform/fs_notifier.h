#pragma once
// The operating system's change notifications for folders, as the file watcher sees them:
// notices with a change kind and the paths it concerns, or an error of the notifier itself.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace tolv::platform {

enum class FsChangeKind { Created, Modified, Removed, Renamed, Accessed, Other };

struct FsChange {
  FsChangeKind kind;
  std::vector<std::filesystem::path> paths;  // absolute
};

struct FsNotifierError {
  std::string text;
};

using FsNotice = std::variant<FsChange, FsNotifierError>;

// Called on the notifier's own thread, once per notice; it must not wait.
using FsNoticeHandler = std::function<void(const FsNotice&)>;

// Whether a subfolder (given relative to the watched root) should be watched too.
using SubfolderFilter = std::function<bool(const std::filesystem::path& relative)>;

class FsNotifier {
 public:
  virtual ~FsNotifier() = default;

  // Watches `root`, and with `recursive` every subfolder the filter accepts, also those that appear
  // later. Fails only when the root itself cannot be watched; the texts of subfolders that could not
  // be watched are returned (later failures reach the handler as errors).
  virtual Result<std::vector<std::string>> watch(const std::filesystem::path& root, bool recursive) = 0;

  // Stops watching what `watch` started for `root`; folders another root still needs stay watched.
  virtual Status<> unwatch(const std::filesystem::path& root) = 0;
};

using FsNotifierFactory =
    std::function<Result<std::unique_ptr<FsNotifier>>(FsNoticeHandler handler, SubfolderFilter filter)>;

}  // namespace tolv::platform
