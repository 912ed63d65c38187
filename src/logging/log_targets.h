#pragma once
// The log targets shared by several files. Their texts are what log readers filter on.

namespace tolv {

inline constexpr const char* kAiLogTarget = "tolv_studio::ipc";
inline constexpr const char* kAuthLogTarget = "tolv_studio::auth";
inline constexpr const char* kConfigLogTarget = "tolv_studio::config";
inline constexpr const char* kDesktopLogTarget = "tolv_studio::runtime::desktop";
inline constexpr const char* kFsWatcherLogTarget = "tolv_studio::fs_watcher";
inline constexpr const char* kMcpClientLogTarget = "tolv_studio::mcp::client";
inline constexpr const char* kMcpLogTarget = "tolv_studio::mcp_integration";
inline constexpr const char* kPlatformLogTarget = "tolv_studio::platform";

}  // namespace tolv
