// The page's clock reckoned from its reports of the button events it was given.
#include <gtest/gtest.h>

#include "platform/page_clock.h"

namespace tolv {
namespace {

// The display server's times count from its start, the page's time stamps from its document's.
constexpr double kAhead = -14232943.0;
constexpr double kServer = 14240000.0;  // the display server's time as the tests start

TEST(PageClock, ShowsTheLastButtonEventOnceThePageReportsIt) {
  PageClock clock;
  EXPECT_FALSE(clock.shows_last_given());
  clock.given(kServer + 1000);
  clock.reported(kServer + 1000 + kAhead);
  EXPECT_TRUE(clock.shows_last_given());
  // A press and its release a few milliseconds later: the press's report does not show the release.
  clock.given(kServer + 1005);
  clock.reported(kServer + 1000 + kAhead);
  EXPECT_FALSE(clock.shows_last_given());
  clock.reported(kServer + 1005 + kAhead);
  EXPECT_TRUE(clock.shows_last_given());
  // Rounded to the millisecond by the page.
  clock.given(kServer + 2000.4);
  clock.reported(kServer + 2000 + kAhead);
  EXPECT_TRUE(clock.shows_last_given());
}

// On a loaded machine a report now and then comes some milliseconds late. Once the wait for a
// report that never matched is over, the clock is reckoned anew from the reports after it, so
// every later click is not held as long.
TEST(PageClock, OneLateTimeStampHoldsNoLaterClickOnceLetGo) {
  PageClock clock;
  clock.given(kServer + 1000);
  clock.reported(kServer + 1000 + kAhead);
  clock.given(kServer + 3000);
  clock.reported(kServer + 3000 + 8 + kAhead);  // late by 8 ms
  EXPECT_TRUE(clock.shows_last_given());
  clock.given(kServer + 5000);
  clock.reported(kServer + 5000 + kAhead);
  EXPECT_FALSE(clock.shows_last_given()) << "the clock reckoned from the late report is ahead of this one";
  clock.let_go();

  for (const double time : {7000.0, 7005.0, 9000.0, 12000.0}) {
    clock.given(kServer + time);
    EXPECT_FALSE(clock.shows_last_given()) << time << ": the page reported nothing of it yet";
    clock.reported(kServer + time + kAhead);
    EXPECT_TRUE(clock.shows_last_given()) << time;
  }
}

TEST(PageClock, ReportsBeforeALetGoTellNothingOfTheClicksAfterIt) {
  PageClock clock;
  clock.given(kServer + 1000);
  clock.reported(kServer + 1000 + kAhead);
  clock.given(kServer + 4000);  // never reported: WebKit kept it from the page
  clock.reported(kServer + 1000 + kAhead);
  EXPECT_FALSE(clock.shows_last_given());
  clock.let_go();
  // The next click: the page still reports the first; that report does not show this one.
  clock.given(kServer + 6000);
  clock.reported(kServer + 1000 + kAhead);
  EXPECT_FALSE(clock.shows_last_given());
  clock.reported(kServer + 6000 + kAhead);
  EXPECT_TRUE(clock.shows_last_given());
}

TEST(PageClock, AnotherDocumentHasAClockOfItsOwn) {
  PageClock clock;
  clock.given(kServer + 1000);
  clock.reported(kServer + 1000 + kAhead);
  clock.restart();
  // The new document started later: its time stamps are smaller for the same times.
  clock.given(kServer + 5000);
  clock.reported(kServer + 5000 + kAhead - 3000);
  EXPECT_TRUE(clock.shows_last_given());
  clock.given(kServer + 5010);
  clock.reported(kServer + 5000 + kAhead - 3000);
  EXPECT_FALSE(clock.shows_last_given());
}

}  // namespace
}  // namespace tolv
