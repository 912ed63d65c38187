// Window mode's start-up before any window exists: the application context on its own thread.
#include "runtime/desktop/run_desktop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app_state/app_state.h"
#include "commands/dispatcher.h"

namespace tolv {
namespace {

// Start-up is given a context builder that either returns an error or throws, and both must end
// the same way: an outcome holding exit status 101 and a message on standard error, with no
// exception reaching the caller.
TEST(RunDesktop, AContextThatCannotBeBuiltEndsWith101) {
  const std::function<Result<ApplicationContext>()> failing_builds[] = {
      [] { return Result<ApplicationContext>(fail("no start page")); },
      []() -> Result<ApplicationContext> { throw std::runtime_error("out of room"); },
  };
  CommandTable commands({});
  for (const auto& build : failing_builds) {
    ::testing::internal::CaptureStderr();
    auto outcome = run_desktop_with(build_app_state(), DesktopLaunch{build, &commands});
    // Capture ends before the assertions, so a failing one cannot leave it running.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome.value(), 101);
    EXPECT_NE(err.find("application context failed during creation"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tolv
