#pragma once
// The per-user application data folder: $XDG_DATA_HOME/com.tolv.studio, else
// ~/.local/share/com.tolv.studio.
#include <filesystem>

#include "util/result.h"

namespace tolv::platform {

Result<std::filesystem::path> app_data_dir();

}  // namespace tolv::platform
