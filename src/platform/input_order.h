#pragma once
// Keeps a click behind the keys typed before it, and keys behind the click before them.
//
// WebKitGTK hands the web process one key event at a time, the next only once the last was
// handled, and mouse events likewise on a queue of their own. When the page is slow to take keys,
// a click would overtake keys typed before it, and its handler would read a field that does not
// hold them yet. So a button press that comes after keys were given to the web view is held, with
// every input event after it, and the window puts a marker key (`kMarkerKeyval`, a key no keyboard
// sends) into the view's key queue behind those keys. The page does not take the marker, so WebKit
// hands it back to the window once the web process has dealt with it, and so with every key before
// it; then the held events go on in their order. Nothing counts keys, so a key the page never
// reports (a modifier, a key the window or an input method takes) holds nothing.
//
// The other way round, a click waits in WebKit while the web process is slow to take the mouse
// move before it, and keys typed right after it would reach the page first, so into the field
// focused before the click (or nowhere). So a key given after a button event is held, with every
// input event after it, until the web process has taken that button event: the window pings it
// through the page, one ping at a time, and each answer shows one more mouse event taken. That
// reckoning runs ahead when the web process puts off acknowledging a mouse move until it next
// draws (WebKit sends the click behind the move only then) while it answers pings at once, as on a
// loaded machine: so each answer also carries the time stamp of the latest button event the page
// was given (page_interface.js), which is its input's time on the page's clock, and the keys wait
// until that is no earlier than the button event before them, the page's clock reckoned from its
// reports (platform/page_clock.h). Being a time, not a count, it cannot fall behind for good: a
// button event the page is never given is caught up by the next one it is given. The
// page is given the pointer events of a press on a disabled control, the right button's release
// as it refuses the browser menu itself, and while WebKit shows a script dialog over the page
// nothing is held or waited for; a button event the page is still not given holds keys after it
// `kUnreportedButtonLimit` at most once the pings reckon it taken, and the page's clock is then
// reckoned anew.
//
// A loaded machine may keep the web process busy for many seconds: held events wait as long as it
// shows signs of work (a key given back, a frame drawn, an answer to a ping, sent every
// `kPingInterval`), and go on regardless only once the web process is gone or has shown none for
// `kSilenceLimit`.
#include <webkit2/webkit2.h>

#include <chrono>

namespace tolv {

inline constexpr guint kMarkerKeyval = GDK_KEY_VoidSymbol;
inline constexpr std::chrono::milliseconds kPingInterval{250};
inline constexpr std::chrono::milliseconds kSilenceLimit{10000};
inline constexpr std::chrono::milliseconds kPageChaseInterval{10};
inline constexpr std::chrono::milliseconds kUnreportedButtonLimit{3000};

void keep_clicks_behind_keys(WebKitWebView* view);

}  // namespace tolv
