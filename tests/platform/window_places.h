#pragma once
// Where the Tolv window's page draws its parts, in window coordinates at the window's 1400 by 900
// start size, for the window tests and benchmarks that click and type into them.
#include "platform/desktop_process.h"

namespace tolv::testing {

// The first repository tab.
inline constexpr int kTabX = 40, kTabY = 50;
// The commit form's summary field, its text, and the Commit button.
inline constexpr int kSummaryX = 880, kSummaryY = 694;
inline constexpr WindowRegion kSummaryText{760, 682, 240, 24};
inline constexpr int kCommitX = 918, kCommitY = 845;
// The commit form's "Restore failed message" button, once a failed commit's message waits behind it.
inline constexpr int kRestoreX = 844, kRestoreY = 809;
// The dismiss button of the failure notice, shown above the status bar once an action failed (it
// moves the page's lower edge, the commit form's buttons with it, up until it is dismissed).
inline constexpr int kNoticeDismissX = 1376, kNoticeDismissY = 855;
// The staged list.
inline constexpr WindowRegion kStagedList{760, 300, 290, 70};
// The toolbar's Branch button, and the middle of the window where its dialog opens.
inline constexpr int kBranchButtonX = 629, kBranchButtonY = 92;
inline constexpr WindowRegion kDialogArea{500, 300, 400, 200};

}  // namespace tolv::testing
