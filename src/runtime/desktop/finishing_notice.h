#pragma once
// The small window shown while quitting waits for the writes of repositories under way: the main
// window is gone by then, and the process must not look hung while a checkout or a rebase ends.
#include <functional>

namespace tolv {

inline constexpr const char* kFinishingNoticeTitle = "Tolv - Git Client";
inline constexpr const char* kFinishingNoticeText = "Finishing the changes under way before quitting…";

// Shows the notice and runs the main loop until `finished()` holds (asked every 50 ms), then
// closes it. Main thread only, outside any other run of the loop.
void show_finishing_notice_until(const std::function<bool()>& finished);

}  // namespace tolv
