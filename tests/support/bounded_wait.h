#pragma once
// The one way a test waits for something another thread brings about: the wait gives up after a
// bound and says what it waited for, so a fault that never brings it fails the test instead of
// hanging the run until ctest's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tolv::testing {

// Far above any wait a working build needs, even on a machine busy with twice its cores.
inline constexpr std::chrono::seconds kWaitBound{60};

// Polls `condition` until it holds; fails with "gave up waiting until <what>" after `bound`.
template <class Condition>
[[nodiscard]] ::testing::AssertionResult wait_until(Condition&& condition, std::string_view what,
                                                    std::chrono::steady_clock::duration bound = kWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "gave up waiting until " << what << " after "
             << std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() << " ms";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ::testing::AssertionSuccess();
}

// The same wait where no assertion can stand (a fixture's constructor, a helper thread): throws.
template <class Condition>
void wait_or_throw(Condition&& condition, std::string_view what, std::chrono::steady_clock::duration bound = kWaitBound) {
  if (auto waited = wait_until(std::forward<Condition>(condition), what, bound); !waited) {
    throw std::runtime_error(waited.message());
  }
}

}  // namespace tolv::testing
