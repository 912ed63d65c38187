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
// through the page, one ping at a time, and each answer shows one more mouse event taken. The web
// process acknowledges a mouse move only with its next rendering update (WebKit sends the mouse
// event after it only then), so a ping answers only once the page has gone through two rendering
// updates: the event it shows taken is then acknowledged too, and WebKit has sent the next. A press the page never sees
// (on a disabled control, a scroll bar) is taken all the same.
//
// Nothing is let go on a clock. A loaded machine may keep the web process from running for many
// seconds: held events wait as long as it takes, and go only once the web process is gone, with
// the page they were meant for (dropped then, and logged). While WebKit shows a script dialog over
// the page, nothing is held.
#include <webkit2/webkit2.h>

namespace tolv {

inline constexpr guint kMarkerKeyval = GDK_KEY_VoidSymbol;

void keep_clicks_behind_keys(WebKitWebView* view);

}  // namespace tolv
