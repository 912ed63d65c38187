/*
 * Has a caller take a real lock in a fresh temporary folder under a watch, and stops the process's
 * watches if the watch's callback never ran.
 */
#include "git/core/library_lock_watch.h"

#include <git2.h>
#include <stdlib.h>

#include <string>
#include <system_error>

#include "git/core/libgit2.h"
#include "logging/log.h"
#include "platform/lock_creation_watch.h"

namespace tolv::git {

namespace fs = std::filesystem;

bool confirm_locks_reach_watch(const std::function<void(const fs::path& folder)>& take_lock, std::string_view taker) {
  std::string pattern = (fs::temp_directory_path() / "tolv-lock-check-XXXXXX").string();
  std::string problem;
  bool told = false;
  // `mkdtemp` fills the X's in place, so `pattern` names the created folder from here on.
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem = "no temporary folder to check in";
  } else {
    std::error_code error;
    const fs::path folder = fs::canonical(pattern, error);
    {
      // Scoped so that the watch ends before the folder is removed and `told` is judged.
      platform::LockCreationWatch watch({folder}, [&](const fs::path&, int) { told = true; });
      take_lock(folder);
    }
    fs::remove_all(pattern, error);
    if (!told) problem = "the lock it took did not reach this process's open";
  }
  if (told) return true;
  platform::stop_lock_creation_watches();
  log::warn("tolv_studio::git",
            "The locks {} takes cannot be watched ({}): a killed write's locks are not recorded, and are left for "
            "the user to remove",
            taker, problem);
  return false;
}

void confirm_libgit2_locks_reach_watch() {
  confirm_locks_reach_watch(
      [](const fs::path& folder) {
        Config config;
        if (git_config_open_ondisk(out(config), (folder / "config").c_str()) == 0) {
          // Setting a value makes libgit2 write through `config.lock`, the creation the watch
          // should see; a failed open takes no lock and so fails the check.
          git_config_set_bool(config.get(), "check.lock", 1);
        }
        git_error_clear();
      },
      "libgit2");
}

}  // namespace tolv::git
