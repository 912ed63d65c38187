#pragma once
// The small window shown while quitting waits for the writes of repositories under way (step 2 of
// runtime/quit_sequence.h): the main window is gone by then, and the process must not look hung
// while a checkout or a rebase ends. It says what is still under way and offers to quit at once,
// naming what that would leave.
namespace tolv {

class Quitting;

inline constexpr const char* kFinishingNoticeTitle = "Tolv - Git Client";
inline constexpr const char* kFinishingNoticeText = "Finishing the changes under way before quitting…";
inline constexpr const char* kQuitNowLabel = "Quit now";
inline constexpr const char* kQuitNowLeaves =
    "Quitting now leaves these changes as they are at this moment: a repository Tolv is writing may be left "
    "half changed, and git stops as it does on Ctrl-C.";

// Shows the notice and runs the main loop until `quitting` has no write under way (asked every
// 50 ms, which also stops the `git` runs when their time is up), or until "Quit now" is chosen
// (then Quitting::stop_now); then closes it. Main thread only, outside any other run of the loop.
void show_finishing_notice(Quitting& quitting);

}  // namespace tolv
