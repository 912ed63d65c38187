#pragma once
// Cloning a remote into a new folder under a chosen parent folder, with "clone-progress" events.
// The clone touches neither the active project nor the watcher; the page opens the result.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "git/core/git_error.h"
#include "git/core/session.h"
#include "util/result.h"

namespace tolv {

// Checks the URL and the destination, reserves a folder named after the repository (with "-2",
// "-3", ... when taken), clones into it and answers its path. A failed clone removes the folder,
// and so does one stopped by quitting.
Result<std::string> clone_to_destination(AppState& state, AppHandle& app, const std::string& url,
                                         const std::string& destination);

// Creates destination/name, or the first free destination/name-N, exclusively.
Result<std::filesystem::path> reserve_clone_folder(const std::filesystem::path& destination, const std::string& name);

// Blocking: the libgit2 clone with the credential provider and a "clone-progress" event per
// transfer report. Once `stop` is raised the clone fails: its transfer at the next report, its
// checkout before it writes a file (one already writing finishes).
git::GitStatus clone_into_folder(const std::string& url, const std::filesystem::path& target,
                                 std::optional<git::NetworkToken> token, AppHandle& app,
                                 std::shared_ptr<const std::atomic<bool>> stop = nullptr);

}  // namespace tolv
