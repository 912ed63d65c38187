#pragma once
// How update requests name this build, the install identity kept in its file, and the
// hexadecimal codec of keys, signatures, digests and nonces.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv::updates {

inline constexpr const char* kAppName = "tolv-studio";
inline constexpr const char* kPlatformName = "linux-x64";
inline constexpr const char* kAppVersion = "1.0.4";
inline constexpr const char* kInstallIdFileName = "update-install-id";
// The largest installer either update source may offer.
inline constexpr std::uint64_t kMaxArtifactBytes = 536870912;

// Two lower-case digits per byte.
std::string encode_hex(std::string_view bytes);
// Either letter case; "Invalid hexadecimal data" for an odd length, a non-ASCII byte or a bad pair.
Result<std::string> decode_hex(std::string_view text);

// The identity stored at `file`, or a new version-4 UUID written there when no file exists.
// An existing file is never rewritten.
Result<std::string> load_install_id(const std::filesystem::path& file);

}  // namespace tolv::updates
