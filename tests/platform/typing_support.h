#pragma once
// What the window typing tests share: polling for a condition, and a page slow to take keys
// served by the shell probe, with a field and an OK button whose click reports what the page saw.
#include <chrono>
#include <filesystem>
#include <optional>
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

// The slow page shown by the shell probe, its page and page data in `folder`, the probe's output
// files in `output`: each keydown keeps the web process busy for `per_key`, each mouse move for
// `per_move`; the page reports "ready" once its handlers are in place, and a click on OK reports
// the field and the keys seen, then closes the window.
struct SlowPage {
  explicit SlowPage(std::chrono::milliseconds per_key,
                    std::chrono::milliseconds per_move = std::chrono::milliseconds(0));

  TempFolder folder;
  TempFolder output;
  DesktopProcess probe;
};

// The slow page's window once the page has its handlers in place and has come to rest; a window
// drawn steady for a second may still be loading its page on a busy machine.
std::optional<unsigned long> slow_page_window(const DesktopProcess& probe);

}  // namespace tolv::testing
