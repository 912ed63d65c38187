/*
 * Chooses the folder from the environment alone; it builds the path and neither creates nor checks
 * it on disk.
 */
#include "platform/app_data_dir.h"

#include <cstdlib>

namespace tolv::platform {

Result<std::filesystem::path> app_data_dir() {
  constexpr const char* kAppFolder = "com.tolv.studio";
  // Relative values are ignored, as the XDG rules ask.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && std::filesystem::path(data_home).is_absolute()) {
    return std::filesystem::path(data_home) / kAppFolder;
  }
  const char* home = std::getenv("HOME");
  // A relative HOME fails as well, so the result never depends on the working directory.
  if (home == nullptr || !std::filesystem::path(home).is_absolute()) return fail("Could not resolve the data directory");
  return std::filesystem::path(home) / ".local" / "share" / kAppFolder;
}

}  // namespace tolv::platform
