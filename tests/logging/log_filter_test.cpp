#include <gtest/gtest.h>

#include "logging/log.h"

namespace tolv::log {
namespace {

TEST(LogFilter, DirectivesChooseTheMostSpecificTarget) {
  struct Case {
    const char* filter;
    const char* target;
    Level level;
    bool shown;
  };
  const Case cases[] = {
      // No variable, empty or nothing valid: errors only.
      {"", "tolv_studio", Level::Info, false},
      {"", "tolv_studio", Level::Error, true},
      {"nonsense=loud,==", "tolv_studio::git", Level::Warn, false},
      {"nonsense=loud,==", "tolv_studio::git", Level::Error, true},
      // A bare level applies everywhere.
      {"info", "tolv_studio", Level::Info, true},
      {"INFO", "tolv_studio::git", Level::Debug, false},
      // Target prefixes match whole path segments only.
      {"tolv_studio=info", "tolv_studio", Level::Info, true},
      {"tolv_studio=info", "tolv_studio::fs_watcher", Level::Info, true},
      {"tolv_studio=info", "tolv_studiox", Level::Info, false},
      {"tolv_studio=info", "other", Level::Warn, false},
      // The longest matching target wins over a shorter one and over the global level.
      {"warn,tolv_studio=info,tolv_studio::git=error", "tolv_studio::git", Level::Info, false},
      {"warn,tolv_studio=info,tolv_studio::git=error", "tolv_studio::config", Level::Info, true},
      {"warn,tolv_studio=info,tolv_studio::git=error", "hyper", Level::Warn, true},
      {"tolv_studio=off", "tolv_studio", Level::Error, false},
      {" debug , bad=level ", "x", Level::Debug, true},
  };
  for (const auto& c : cases) {
    Filter filter(parse_filter(c.filter));
    EXPECT_EQ(filter.enabled(c.target, c.level), c.shown) << c.filter << " / " << c.target;
  }
}

}  // namespace
}  // namespace tolv::log
