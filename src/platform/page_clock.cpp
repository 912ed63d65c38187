/*
 * Keeps the highest stamp reported and the highest lead of the page's clock, and compares their
 * reckoning with the last event given.
 */
#include "platform/page_clock.h"

#include <algorithm>

namespace tolv {

void PageClock::given(double time) {
  any_given_ = true;
  last_given_time_ = time;
}

void PageClock::reported(double stamp) {
  if (stamp <= 0 || !any_given_) return;
  page_stamp_ = std::max(page_stamp_, stamp);
  if (page_stamp_ <= let_go_stamp_) return;
  const double ahead = page_stamp_ - last_given_time_;
  page_clock_ahead_ = page_clock_ahead_ ? std::max(*page_clock_ahead_, ahead) : ahead;
}

bool PageClock::shows_last_given() const {
  // Given 1000 and reported 5000, the lead is 4000; after given 1100, a stamp of 5098 suffices.
  return page_clock_ahead_ && page_stamp_ + kStampTolerance >= last_given_time_ + *page_clock_ahead_;
}

void PageClock::let_go() {
  let_go_stamp_ = page_stamp_;
  page_clock_ahead_.reset();
}

void PageClock::restart() {
  page_stamp_ = 0;
  let_go_stamp_ = 0;
  page_clock_ahead_.reset();
}

}  // namespace tolv
