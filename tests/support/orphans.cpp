/*
 * Scans `/proc` again and again until no process has the mark or a working directory under the
 * repository, or the deadline has passed.
 */
#include "support/orphans.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;

// `environ` holds NUL-separated entries, compared whole, so the mark for `/tmp/a` does not match
// `/tmp/ab`. An unreadable file counts as unmarked.
bool marked(const fs::path& process, const fs::path& repo) {
  std::ifstream in(process / "environ", std::ios::binary);
  const std::string mark = "TOLV_TEST_ORPHAN_MARK=" + repo.string();
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry == mark) return true;
  }
  return false;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> orphan_mark(const fs::path& repo) {
  return {"TOLV_TEST_ORPHAN_MARK", repo.string()};
}

// Timing out returns as quietly as success. The calling process must not itself work inside
// `repo`, or it is counted until the deadline.
void wait_for_orphans(const fs::path& repo) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    bool busy = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      // Entries that are not processes, and processes that have ended, give an error here and are
      // passed over.
      const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
      if (!error && cwd.string().rfind(repo.string(), 0) == 0) busy = true;
      if (!error && !busy && marked(entry.path(), repo)) busy = true;
    }
    if (!busy || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tolv::testing
