#pragma once
// Runs the window program (or the shell probe) under the test's display and session, and looks
// at what it shows: its X window, a screenshot, its tray menu on the session bus.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::testing {

using TempFolder = TempDir;


// A child with its standard output and error in files; killed (with its group) if still running at the end.
class DesktopProcess {
 public:
  // `env` entries are set on top of the test's environment (an empty optional removes one).
  DesktopProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& folder);
  ~DesktopProcess();
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nothing when it has not ended in time.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  std::string out() const;
  std::string err() const;
  // Polls standard output until it holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
};

struct WindowInfo {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  int min_width = 0;  // from the size hints
  int min_height = 0;
};

// The X window with this exact title that belongs to `pid`, once it is mapped.
std::optional<WindowInfo> wait_for_window(const std::string& title, pid_t pid, std::chrono::milliseconds limit);

// How many distinct colours a screenshot of the window has (0 when none could be taken).
std::size_t screenshot_colour_count(unsigned long window);

// A screenshot of a window as 0xRRGGBB pixels, row by row from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The share of pixels in the rectangle that differ from `other`'s (same size) by more than
  // `tolerance` in any channel.
  double changed_share(const Screenshot& other, int x, int y, int w, int h, int tolerance = 16) const;
};

// The part of the window that is on the screen, or nothing.
std::optional<Screenshot> take_screenshot(unsigned long window);

// Writes the screenshot as a PNG file.
bool save_png(const Screenshot& shot, const std::filesystem::path& path);

// One image of a window's icon property (_NET_WM_ICON), as 0xAARRGGBB pixels, row by row from the top.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Every image of the window's icon property, in the order the window lists them.
std::vector<WindowIcon> window_icons(unsigned long window);

// The instance name of the window's class (WM_CLASS), or nothing.
std::optional<std::string> window_class_instance(unsigned long window);

// An image file's pixels in the same form; nothing when it cannot be read.
std::optional<WindowIcon> read_icon_file(const std::filesystem::path& path);

// Saves one repository tab in the window's local storage under `data_home`, as an earlier session
// would have, through a first page on the window's origin served from `folder`/seed; `extra_script`
// runs before the tab is saved. Answers what the page reported ("REPORT seeded" once it is stored);
// the seeding window is tried up to three times.
std::string seed_saved_repository(const std::filesystem::path& folder, const std::filesystem::path& data_home,
                                  const std::string& name, const std::filesystem::path& repo,
                                  const std::string& extra_script = "");

// Starts the Tolv window with its page data under `data_home`, its INFO log on standard output, no
// settings file and an AI back end that answers nothing; output files go to `folder`.
DesktopProcess start_app_window(const std::filesystem::path& data_home, const std::filesystem::path& folder);

// The environment start_app_window gives the window, with `env` set on top.
std::map<std::string, std::optional<std::string>> app_window_environment(
    const std::filesystem::path& data_home, const std::map<std::string, std::optional<std::string>>& env = {});

// A GTK settings folder (for XDG_CONFIG_HOME) under `folder` in which the text caret does not
// blink, so that a field with the focus looks the same until something is typed into it.
std::filesystem::path steady_caret_config(const std::filesystem::path& folder);

// Clicks a mouse button (1 left, 3 right) at a point of the window, through the X test extension,
// the button held for `held`.
bool click_in_window(unsigned long window, int x, int y, unsigned int button = 1,
                     std::chrono::milliseconds held = std::chrono::milliseconds(50));

// Three quick left clicks at a point of the window: a page selects the paragraph there.
bool triple_click_in_window(unsigned long window, int x, int y);

// The text of the X primary selection (what was last selected on the screen, as a middle click
// would paste it), or nothing when no program holds one or it did not answer within `limit`.
std::optional<std::string> primary_selection_text(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Moves the pointer to (x, y) in the window and sends `steps` wheel steps down at once, with no
// pause between them.
bool wheel_in_window(unsigned long window, int x, int y, int steps);

// Types `text` (printable ASCII) into whatever has the keyboard focus through the X test
// extension, one key every `interval`, as a person at a keyboard would: capitals and symbols with
// Shift. Answers when the last key has been sent, not when the page has it.
bool type_text(const std::string& text, std::chrono::milliseconds interval);

// Presses a key with Control held (Control+A selects all of a field).
bool press_control_key(char key);

// A rectangle of the window.
struct WindowRegion {
  int x = 0, y = 0, width = 0, height = 0;
};

// Key to paint: `text` typed into the focused field at `interval` a key while the region of the
// field is watched. `all_shown_ms` runs from the first key to the moment the region first showed
// its final look (once it has stayed unchanged for `quiet`); per key is that over the key count.
struct KeyEcho {
  double all_shown_ms = 0;
  double per_key_ms = 0;
  double after_last_key_ms = 0;  // from the last key sent to all shown
  int changes = 0;               // distinct looks of the region while the keys arrived
};
std::optional<KeyEcho> measure_key_echo(unsigned long window, const WindowRegion& field, const std::string& text,
                                        std::chrono::milliseconds interval,
                                        std::chrono::milliseconds quiet = std::chrono::milliseconds(1500),
                                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// Click to action: the milliseconds from a button press at a point of the window until `region`
// first looks different; nothing when it has not changed within `limit`.
std::optional<double> measure_click_to_change(unsigned long window, int x, int y, const WindowRegion& region,
                                              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Presses and releases one key by its X key symbol, with Control and Shift held when asked; a
// symbol the keyboard map lacks is given a spare key code first.
bool press_keysym(unsigned long keysym, bool control = false, bool shift = false);

// Gives `keysym` a key code when the keyboard map has none. A window reads the map when it starts
// and a change only some time later, so a test maps the keys it will press before it opens one.
bool map_keysym(unsigned long keysym);

// Holds the key of `keysym` down for `held` (the server repeats it as a held key does), then lets go.
bool hold_key(unsigned long keysym, std::chrono::milliseconds held);

// Waits until the window has shown the same picture for `quiet` (the page is idle); false at `limit`.
bool wait_until_steady(unsigned long window, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
// The same for one region of the window, whatever moves elsewhere in it.
bool wait_until_steady(unsigned long window, const WindowRegion& region, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit);

// Whether a pop-up (a menu) that belongs to the window is shown on the screen.
bool popup_shown_for(unsigned long window);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
bool send_close_request(unsigned long window);

// Chooses the tray menu entry with this label through the menu the process exports on the session bus.
bool click_tray_menu_entry(pid_t pid, const std::string& label, std::chrono::milliseconds limit);

}  // namespace tolv::testing
