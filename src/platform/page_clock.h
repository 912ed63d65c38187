#pragma once
// Whether the page has been given the last mouse button event the window gave its web view,
// judged by time stamps (platform/input_order.h).
//
// A button event's time stamp on the page is the time the display server gave it, on the page's
// own clock: a constant ahead of it, the same for every event of a document. The page reports the
// time stamp of the latest button event it was given (page_interface.js); each report is a lower
// bound of that constant (the page cannot have been given an event made after the last one given
// to the view), the highest of which is taken: the constant, once the page has been given the last
// event. So the page has the last button event, or a later one, once it reports a time stamp no
// earlier than the last's time and that constant, within `kStampTolerance`.
//
// On a loaded machine a report now and then comes some milliseconds late (up to 45 ms was
// measured, against a tolerance of 2), which raises the highest bound with it; how WebKit comes
// to date it late was not traced. Taken for good, such a bound would have every later button
// event wait for a report that cannot come (as long as `kUnreportedButtonLimit`). So when that
// wait is over the reckoning starts anew, from the reports of button events the page is given
// after it.
#include <optional>

namespace tolv {

// How far a page's time stamp may fall short of the event's time on the page's clock: the page
// rounds to the millisecond; a person's press and release are tens of milliseconds apart.
inline constexpr double kStampTolerance = 2.0;

class PageClock {
 public:
  // A button event with the display server's time `time` (milliseconds) was given to the view.
  void given(double time);
  // The page reports `stamp` as the time stamp of the latest button event it was given (0: none).
  void reported(double stamp);
  // The page reports a button event made no earlier than the last one given.
  bool shows_last_given() const;
  // The last button event given was waited for long enough without the page reporting it: its
  // clock is reckoned anew, from reports of later button events.
  void let_go();
  // The view shows another document, with a clock of its own.
  void restart();

 private:
  bool any_given_ = false;
  double last_given_time_ = 0;
  double page_stamp_ = 0;
  double let_go_stamp_ = 0;  // reports no later than this tell nothing of the clock
  std::optional<double> page_clock_ahead_;
};

}  // namespace tolv
