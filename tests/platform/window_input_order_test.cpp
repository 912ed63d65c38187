// What the page never sees holds nothing after it: on a page of the real window shell (keys and
// clicks through the X test extension as a person's), each kind of press that WebKit keeps from
// the page, or that the page handles unlike a plain click, is followed by a click into a field,
// keys and a click on OK; the keys reach the field, and the page handles them and the OK click
// about as soon after they were made as in the fresh window. The rows run one after the other in
// one window, as a session would, so a press that set the window off for good fails every row
// after it too.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/desktop_process.h"
#include "platform/typing_support.h"
#include "support/git_fixture.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// The page: a field, a greyed button, OK, a greyed button of an icon and a label (as the toolbar's
// and the commit form's), a greyed box, a menu opening under the pointer with a greyed item, a button asking to confirm, one opening the native folder
// dialog, one loading the page anew, and a box with scroll bars. OK reports the field's value, how
// long after it was made the latest key reached the page's handler, and the same for its own click,
// then empties the field.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0;height:880px">
<input id="field" style="position:absolute;left:100px;top:100px;width:400px;height:24px">
<button id="greyed" disabled style="position:absolute;left:100px;top:140px;width:60px;height:24px">Greyed</button>
<button id="ok" style="position:absolute;left:200px;top:140px;width:60px;height:24px">OK</button>
<button id="confirm" style="position:absolute;left:300px;top:140px;width:60px;height:24px">Confirm</button>
<button id="folder" style="position:absolute;left:400px;top:140px;width:60px;height:24px">Folder</button>
<button id="reload" style="position:absolute;left:500px;top:140px;width:60px;height:24px">Reload</button>
<button id="greyed-icon" disabled style="position:absolute;left:600px;top:140px;width:80px;height:24px"><b>&#9650;</b><span>Push</span></button>
<input id="greyed-box" type="checkbox" disabled style="position:absolute;left:700px;top:140px;width:20px;height:20px">
<style>#menu .items { display: none } #menu:hover .items { display: block }</style>
<div id="menu" style="position:absolute;left:800px;top:140px;width:200px"><span>Fetch</span>
<div class="items"><button disabled style="width:200px;height:24px">No remotes configured</button></div></div>
<div style="position:absolute;left:100px;top:200px;width:200px;height:100px;overflow:scroll"><div style="width:1000px;height:1000px">rows</div></div>
<script src="order.js"></script></body></html>
)html";

constexpr const char* kScript = R"js(
const field = document.getElementById("field");
const report = (line) => window.__TOLV__.invoke("report", { line });
let keyLate = 0;
field.addEventListener("keydown", (event) => {
  keyLate = Math.max(keyLate, performance.now() - event.timeStamp);
});
document.getElementById("ok").addEventListener("click", (event) => {
  const click = performance.now() - event.timeStamp;
  report("ok " + JSON.stringify({ value: field.value, keys: Math.round(keyLate), click: Math.round(click) }));
  field.value = "";
  keyLate = 0;
});
document.getElementById("confirm").addEventListener("click", () => report("confirmed " + confirm("Go on?")));
document.getElementById("folder").addEventListener("click", () => {
  window.__TOLV__.invoke("pick_folder", {}).then((chosen) => report("folder " + JSON.stringify(chosen)));
});
document.getElementById("reload").addEventListener("click", () => {
  location.assign("index.html?load=" + Date.now());
});
report("ready");
)js";

// Window coordinates of the page's parts.
constexpr int kFieldX = 300, kFieldY = 112;
constexpr int kGreyedX = 130, kGreyedY = 152;
constexpr int kOkX = 230, kOkY = 152;
constexpr int kConfirmX = 330, kConfirmY = 152;
constexpr int kFolderX = 430, kFolderY = 152;
constexpr int kReloadX = 530, kReloadY = 152;
constexpr int kGreyedIconX = 660, kGreyedIconY = 152;
constexpr int kGreyedBoxX = 710, kGreyedBoxY = 150;
constexpr int kScrollBarX = 292, kScrollBarY = 240;
constexpr int kMenuX = 820, kMenuY = 148, kMenuItemX = 900, kMenuItemY = 168;
// Empty page, away from where WebKit draws its script dialog (the middle).
constexpr int kEmptyX = 1000, kEmptyY = 800;

// How much later than in the fresh window the page may handle the keys and the OK click: more
// than a loaded machine's unevenness, well below the seconds a held click once cost.
constexpr auto kSlack = 700ms;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A person's hands on the test display: the pointer, its buttons and keys held down, one at a time.
class Hands {
 public:
  explicit Hands(unsigned long window) : display_(XOpenDisplay(nullptr)), window_(window) {}
  bool ready() const { return display_ != nullptr; }

  void move(int x, int y) {
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display_.get(), window_, DefaultRootWindow(display_.get()), x, y, &root_x, &root_y, &child);
    move_on_screen(root_x, root_y);
  }
  void move_on_screen(int x, int y) {
    XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
    settle(100ms);
  }
  void press(unsigned button) { XTestFakeButtonEvent(display_.get(), button, True, CurrentTime), settle(50ms); }
  void release(unsigned button) { XTestFakeButtonEvent(display_.get(), button, False, CurrentTime), settle(50ms); }
  void click_at(int x, int y, unsigned button = 1, int times = 1) {
    move(x, y);
    for (int i = 0; i < times; ++i) {
      press(button);
      release(button);
    }
  }
  void key_down(unsigned long keysym) { key(keysym, true); }
  void key_up(unsigned long keysym) { key(keysym, false); }

  // Another top-level window takes the keyboard focus (as a notification or a second program
  // would), until `give_back` destroys it; the focus goes back to the window under the pointer.
  void steal_focus() {
    Display* display = display_.get();
    thief_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 1500, 50, 200, 100, 0, 0, 0);
    XMapRaised(display, thief_);
    XSync(display, False);
    settle(200ms);
    XSetInputFocus(display, thief_, RevertToPointerRoot, CurrentTime);
    settle(100ms);
  }
  void give_back_focus() {
    XDestroyWindow(display_.get(), thief_);
    settle(100ms);
  }

 private:
  void key(unsigned long keysym, bool down) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), keysym), down ? True : False, CurrentTime);
    settle(50ms);
  }
  void settle(std::chrono::milliseconds pause) {
    XSync(display_.get(), False);
    std::this_thread::sleep_for(pause);
  }

  DisplayPtr display_;
  unsigned long window_;
  Window thief_ = 0;
};

// The probe window showing the page.
class OrderPage {
 public:
  OrderPage() {
    write_file(folder_.path() / "page" / "index.html", kPage);
    write_file(folder_.path() / "page" / "order.js", kScript);
    probe_.emplace(TOLV_SHELL_PROBE_BIN, std::vector<std::string>{(folder_.path() / "page").string()},
                   app_window_environment(folder_.path() / "data",
                                          {{"XDG_CONFIG_HOME", steady_caret_config(folder_.path()).string()}}),
                   output_.path());
  }

  std::optional<unsigned long> open() {
    auto window = wait_for_window("Tolv - Git Client", probe_->pid(), 60s);
    if (!window || !probe_->wait_for_output("REPORT ready", 60s)) return std::nullopt;
    if (!wait_until_steady(window->id, 1s, 60s)) return std::nullopt;
    return window->id;
  }

  DesktopProcess& probe() { return *probe_; }

  // How many times the page has reported `what` so far.
  std::size_t reports(const std::string& what) const {
    const std::string out = probe_->out();
    const std::string line = "REPORT " + what;
    std::size_t count = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    return count;
  }

  bool wait_for_reports(const std::string& what, std::size_t count, std::chrono::milliseconds limit) const {
    return wait_for([&] { return reports(what) >= count; }, limit);
  }

  // The last OK report.
  nlohmann::json last_ok() const {
    const std::string out = probe_->out();
    const auto at = out.rfind("REPORT ok ");
    if (at == std::string::npos) return nlohmann::json();
    const auto end = out.find('\n', at);
    return nlohmann::json::parse(out.substr(at + 10, end - at - 10), nullptr, false);
  }

 private:
  TempFolder folder_;
  TempFolder output_;
  std::optional<DesktopProcess> probe_;
};

struct Neighbour {
  const char* name;
  std::function<void(Hands&, OrderPage&, unsigned long)> act;
};

// What each row does before the click into the field; each leaves the page as it found it.
const Neighbour kNeighbours[] = {
    {"a fresh window", [](Hands&, OrderPage&, unsigned long) {}},
    {"a press on a greyed button", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kGreyedX, kGreyedY); }},
    {"a press on a greyed button's icon",
     [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kGreyedIconX, kGreyedIconY); }},
    {"a press on a greyed box", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kGreyedBoxX, kGreyedBoxY); }},
    {"a press on a greyed menu item",
     [](Hands& hands, OrderPage&, unsigned long) {
       hands.move(kMenuX, kMenuY);
       std::this_thread::sleep_for(300ms);
       hands.click_at(kMenuItemX, kMenuItemY);
     }},
    {"a press on a scroll bar", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kScrollBarX, kScrollBarY); }},
    {"a double click", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kFieldX, kFieldY, 1, 2); }},
    {"a triple click", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kFieldX, kFieldY, 1, 3); }},
    {"a right click", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kFieldX, kFieldY, 3); }},
    {"a middle click", [](Hands& hands, OrderPage&, unsigned long) { hands.click_at(kEmptyX, kEmptyY, 2); }},
    {"a press dragged out of the window",
     [](Hands& hands, OrderPage&, unsigned long) {
       hands.move(kEmptyX, kEmptyY);
       hands.press(1);
       hands.move_on_screen(1700, 500);
       hands.release(1);
     }},
    {"the focus lost between press and release",
     [](Hands& hands, OrderPage&, unsigned long) {
       hands.move(kEmptyX, kEmptyY);
       hands.press(1);
       hands.steal_focus();
       hands.release(1);
       hands.give_back_focus();
     }},
    {"a click with Shift held",
     [](Hands& hands, OrderPage&, unsigned long) {
       hands.key_down(XK_Shift_L);
       hands.click_at(kFieldX, kFieldY);
       hands.key_up(XK_Shift_L);
     }},
    {"a click with Ctrl held",
     [](Hands& hands, OrderPage&, unsigned long) {
       hands.key_down(XK_Control_L);
       hands.click_at(kEmptyX, kEmptyY);
       hands.key_up(XK_Control_L);
     }},
    {"a press while a script dialog is shown",
     [](Hands& hands, OrderPage& page, unsigned long) {
       const auto answered = page.reports("confirmed");
       hands.click_at(kConfirmX, kConfirmY);
       std::this_thread::sleep_for(1s);
       hands.click_at(kEmptyX, kEmptyY);
       hands.key_down(XK_Escape);
       hands.key_up(XK_Escape);
       EXPECT_TRUE(page.wait_for_reports("confirmed false", answered + 1, 30s)) << "the dialog was not cancelled";
     }},
    {"a press while the native folder dialog is shown",
     [](Hands& hands, OrderPage& page, unsigned long) {
       const auto answered = page.reports("folder");
       hands.click_at(kFolderX, kFolderY);
       auto dialog = wait_for_window("Select a folder", page.probe().pid(), 30s);
       ASSERT_TRUE(dialog) << "no folder dialog";
       std::this_thread::sleep_for(500ms);
       hands.click_at(kEmptyX, kEmptyY);
       ASSERT_TRUE(send_close_request(dialog->id));
       EXPECT_TRUE(page.wait_for_reports("folder null", answered + 1, 30s)) << "the dialog was not closed";
     }},
    {"a click while the page loads anew",
     [](Hands& hands, OrderPage& page, unsigned long window) {
       const auto loads = page.reports("ready");
       hands.click_at(kReloadX, kReloadY);
       hands.click_at(kEmptyX, kEmptyY);
       ASSERT_TRUE(page.wait_for_reports("ready", loads + 1, 30s)) << "the page did not load anew";
       ASSERT_TRUE(wait_until_steady(window, 1s, 60s));
     }},
};

// Each row: the neighbour, then a click into the field, "Typed after row N" at 30 ms a key and OK
// 150 ms after the last key. The field holds exactly what was typed, and the page handled the keys
// and the click no more than `kSlack` later after they were made than in the fresh window (the
// first row).
TEST(WindowInputOrder, WhatThePageNeverSeesHoldsNothingAfterIt) {
  OrderPage page;
  auto window = page.open();
  ASSERT_TRUE(window) << page.probe().out() << page.probe().err();
  Hands hands(*window);
  ASSERT_TRUE(hands.ready());
  double fresh_keys = 0, fresh_click = 0;
  std::size_t row = 0;
  for (const auto& neighbour : kNeighbours) {
    SCOPED_TRACE(neighbour.name);
    neighbour.act(hands, page, *window);
    const std::string typed = "Typed after row " + std::to_string(row);
    hands.click_at(kFieldX, kFieldY);
    ASSERT_TRUE(type_text(typed, 30ms));
    std::this_thread::sleep_for(150ms);
    hands.click_at(kOkX, kOkY);
    ASSERT_TRUE(page.wait_for_reports("ok ", row + 1, 60s)) << "OK never reported";
    const nlohmann::json ok = page.last_ok();
    ASSERT_TRUE(ok.is_object()) << page.probe().out();
    EXPECT_EQ(ok.value("value", ""), typed);
    const double keys = ok.value("keys", 0.0), click = ok.value("click", 0.0);
    std::cout << "[ row      ] " << neighbour.name << ": keys " << keys << " ms, OK " << click << " ms after made\n";
    if (row == 0) {
      fresh_keys = keys;
      fresh_click = click;
    }
    const double slack = std::chrono::duration<double, std::milli>(kSlack).count();
    EXPECT_LE(keys, fresh_keys + slack) << "the keys reached the page " << keys << " ms after they were made";
    EXPECT_LE(click, fresh_click + slack) << "OK reached the page " << click << " ms after it was made";
    ++row;
  }
}

}  // namespace
}  // namespace tolv::testing
