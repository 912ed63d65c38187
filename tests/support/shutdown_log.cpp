/*
 * Looks for the three shutdown messages in turn, each search starting where the message before it
 * was found, and stops at the first one missing.
 */
#include "support/shutdown_log.h"

#include <gtest/gtest.h>

namespace tolv::testing {

void expect_orderly_shutdown(const std::string& log) {
  std::size_t previous = 0;
  for (const char* line : {"File watcher stopped", "Shutting down MCP Manager", "MCP Manager shutdown complete"}) {
    auto at = log.find(line, previous);
    ASSERT_NE(at, std::string::npos) << "no \"" << line << "\" after the earlier shutdown lines in:\n" << log;
    previous = at;
  }
}

}  // namespace tolv::testing
