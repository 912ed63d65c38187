#pragma once
// What the window typing tests share: polling for a condition, and a page slow to take keys
// served by the shell probe, with a field and an OK button whose click reports what the page saw.
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/desktop_process.h"

namespace tolv::testing {

// Polls `check` every 100 ms until it holds; false once `limit` has passed.
template <typename Check>
bool wait_for(Check check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Where the slow page draws its field and OK button (window coordinates).
constexpr int kSlowFieldX = 300, kSlowFieldY = 112;
constexpr int kSlowOkX = 120, kSlowOkY = 152;

// The text typed into the slow page's field, and the line the probe prints once OK is clicked
// after it: the field's value and every key the page's handlers saw, Shift included.
inline constexpr const char* kSlowPageText = "Hello #World";
inline constexpr const char* kSlowPageReport =
    R"(REPORT click {"value":"Hello #World",)"
    R"("keys":["Shift","H","e","l","l","o"," ","Shift","#","Shift","W","o","r","l","d"]})";

// Writes the slow page into `folder`/page: each keydown keeps the web process busy for `per_key`;
// a click on OK reports the field and the keys seen, then closes the window.
void write_slow_page(const std::filesystem::path& folder, std::chrono::milliseconds per_key);

// The shell probe showing `folder`/page, its page data under `folder`/data; output files go to
// `output`.
DesktopProcess start_slow_page(const std::filesystem::path& folder, const std::filesystem::path& output);

}  // namespace tolv::testing
