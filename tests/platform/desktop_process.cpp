/*
 * Starts programs as child processes and then watches and drives their windows from outside,
 * through the X server and the session bus. A started program gets its own process group and
 * writes its output to two files, which are read back as text. The usual path is to start a
 * program, wait for its window by title and process id, and hand the window id found to the
 * functions for pictures, pointer input and waiting. Those functions share no connection: each
 * call opens its own and closes it at the end. Keyboard input names no window and goes to whatever
 * has the focus, so a caller sets the focus first. Most failures come back as false, zero or an
 * empty result.
 */
#include "platform/desktop_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "support/git_fixture.h"
#include "support/subprocess.h"

namespace tolv::testing {
namespace {

using testing::read_text;

using Clock = std::chrono::steady_clock;
// The pause between two tries in most of the waiting loops. They test the deadline after a try, so
// a wait may overrun its limit by about one pause and one try.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Windows of other programs may go away while they are looked at; such errors are ignored.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Connects to the display named in the environment and gives null when that fails, which callers
// have to check. The error handler is set first and holds for the whole process; Xlib's default
// one would end the test program on the first error.
DisplayPtr open_display() {
  XSetErrorHandler(ignore_x_error);
  return DisplayPtr(XOpenDisplay(nullptr));
}

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

// Gives the process id a window states about itself, or nothing when it states none. The atom is
// looked up without creating it, so None means that no program on this server has used the
// property name yet.
std::optional<unsigned long> window_pid(Display* display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success || !data) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreer> owned(data);
  // A property of another type comes back without items, so the count decides whether there is a
  // value to read.
  if (count != 1) return std::nullopt;
  // Xlib hands out 32-bit property items as longs, also where a long has 64 bits, hence the cast
  // to unsigned long and not to a 32-bit type.
  return *reinterpret_cast<unsigned long*>(data);
}

// Searches the direct children of the root window only, so it counts on no window manager having
// put the window inside a frame. Title and process id must both match, which keeps windows of
// other running copies of the program apart.
std::optional<WindowInfo> find_window(Display* display, const std::string& title, pid_t pid) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return std::nullopt;
  std::unique_ptr<Window, XFreer> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    std::string window_title(name);
    XFree(name);
    // A window without a process id gives an empty optional, which equals no number, so it is
    // passed over here as well.
    if (window_title != title || window_pid(display, children[i]) != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes;
    // A window that exists but is not yet on the screen is skipped, and so is one that vanished
    // since the list was read. A caller that polls simply finds it on a later try.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    WindowInfo info;
    info.id = children[i];
    info.width = attributes.width;
    info.height = attributes.height;
    XSizeHints hints{};
    long supplied = 0;
    // The smallest size is taken over only when the window really set it; otherwise the fields
    // keep the values that WindowInfo starts with.
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
      info.min_width = hints.min_width;
      info.min_height = hints.min_height;
    }
    return info;
  }
  return std::nullopt;
}

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Makes one call and waits for the reply, giving null for every kind of failure, a timeout
// included. The call takes over a freshly built args value, so callers must not release it. A
// reply is a tuple even when it holds one value, which is why callers first take a child out of
// it.
VariantPtr bus_call(GDBusConnection* bus, const char* dest, const char* path, const char* interface,
                    const char* method, GVariant* args, int timeout_ms = 2000) {
  return VariantPtr(g_dbus_connection_call_sync(bus, dest, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr));
}

// The dbusmenu id of the entry with this label, searched through the layout tree.
std::optional<int> find_menu_id(GVariant* node, const std::string& label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // A menu node is its id, its properties and its children. This format hands out new references
  // to the last two, so both need an owner before anything can return.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  VariantPtr owned_properties(properties), owned_children(children);
  const char* text = nullptr;
  // The label is borrowed from the properties and must not be freed. The comparison is exact, so
  // an underscore that marks a shortcut key has to be part of the label asked for.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) return id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is boxed in a variant of its own, so it takes two steps to reach the node that
    // the recursion expects.
    VariantPtr boxed(g_variant_get_child_value(children, i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    if (auto found = find_menu_id(child.get(), label)) return found;
  }
  return std::nullopt;
}

// The difference between the last and the first value matters to the caller: not_found means no
// click was sent and another try is fine, failed means one was sent without a reply and must not
// be repeated.
enum class MenuClick { not_found, clicked, failed };

// Finds the program on the bus by its process id, reads where its tray item keeps its menu,
// searches the menu for the label and sends the click. A step that gives nothing moves on to the
// next connection, since one process may hold several.
MenuClick try_click(GDBusConnection* bus, pid_t pid, const std::string& label) {
  auto names = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                        nullptr);
  if (!names) return MenuClick::not_found;
  VariantPtr list(g_variant_get_child_value(names.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    const char* name = nullptr;
    g_variant_get_child(list.get(), i, "&s", &name);
    // Only unique names, which start with a colon, are looked at. The other names are aliases of
    // the same connections and would lead to the same process twice.
    if (name[0] != ':') continue;
    auto owner = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    guint32 owner_pid = 0;
    // A connection may close between the listing and this question; it is then skipped like one of
    // another process.
    if (!owner) continue;
    g_variant_get(owner.get(), "(u)", &owner_pid);
    if (owner_pid != static_cast<guint32>(pid)) continue;
    auto menu_path = bus_call(bus, name, "/org/ayatana/NotificationItem/tolv", "org.freedesktop.DBus.Properties",
                              "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!menu_path) continue;
    // The property arrives as a variant inside the reply tuple, so it is unwrapped twice before
    // the path can be read as a string.
    VariantPtr boxed(g_variant_get_child_value(menu_path.get(), 0));
    VariantPtr path_value(g_variant_get_variant(boxed.get()));
    std::string path = g_variant_get_string(path_value.get(), nullptr);
    // An empty list of names asks for all properties, and the depth of -1 below asks for the whole
    // tree, so one call is enough for the search.
    const char* no_properties[] = {nullptr};
    auto layout = bus_call(bus, name, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_properties));
    if (!layout) continue;
    // The reply holds a revision number first and the root node second, hence child 1.
    VariantPtr root(g_variant_get_child_value(layout.get(), 1));
    auto id = find_menu_id(root.get(), label);
    if (!id) continue;
    // A click is sent once: on a busy machine its reply can come late while the click itself
    // has already been handled (a Quit then removes the menu a second try would look for).
    auto clicked = bus_call(bus, name, path.c_str(), "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), 30000);
    return clicked ? MenuClick::clicked : MenuClick::failed;
  }
  return MenuClick::not_found;
}

}  // namespace

// Starts the program with both output streams sent to files in the folder, which must exist by
// then. The program itself is put first in the argument list, as execve expects, so args holds
// only what follows it.
DesktopProcess::DesktopProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env,
                               const std::filesystem::path& folder)
    : out_file_(folder / "stdout.txt"), err_file_(folder / "stderr.txt") {
  auto env_texts = child_environment(env);
  auto envp = exec_pointers(env_texts);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = exec_pointers(argv_texts);
  const std::string out_path = out_file_.string(), err_path = err_file_.string();

  pid_ = fork();
  if (pid_ == 0) {
    // The child leads a group of its own, so the destructor can end it together with everything it
    // started, and signals meant for the tests' group do not reach it.
    setpgid(0, 0);
    // As from a terminal, even when the tests run as a background job: Ctrl-C and a hang-up reach it.
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    FILE* out = freopen(out_path.c_str(), "w", stdout);
    FILE* err = freopen(err_path.c_str(), "w", stderr);
    // Code 126 means that an output file could not be opened and 127 that the program could not be
    // started; wait() returns them like any other exit code. The child leaves through _exit so
    // that it neither runs the test program's exit handlers nor writes out its copied buffers.
    if (!out || !err) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

DesktopProcess::~DesktopProcess() {
  // Once the status is known the child has been reaped and its id may belong to another process,
  // so nothing is sent then.
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGKILL);
    // The group may not exist yet if the child has not reached its setpgid call, so the child is
    // also killed by its own id. The blocking wait after that leaves no zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls until the child has ended or the limit has passed, and returns nothing in the second case.
// A child can be reaped only once, so the status is kept and later calls return it without asking
// the system again.
std::optional<int> DesktopProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!status_) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // An end by signal is reported the way a shell does it: signal 9 gives 128 + 9 = 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
  return status_;
}

// A limit of zero still asks the system once. If the child has ended, this call reaps it and
// stores its status.
bool DesktopProcess::running() { return !wait(std::chrono::milliseconds(0)); }

std::string DesktopProcess::out() const { return read_text(out_file_); }
std::string DesktopProcess::err() const { return read_text(err_file_); }

// Reads the whole standard output file again on each try, so text written before the call counts
// too. It does not notice the end of the program: if the text never comes, the full limit is used
// up.
bool DesktopProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  while (out().find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::optional<WindowInfo> wait_for_window(const std::string& title, pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  DisplayPtr display;
  for (;;) {
    // A connection the server turns down for a moment is tried again.
    if (!display) display = open_display();
    if (display) {
      if (auto found = find_window(display.get(), title, pid)) return found;
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

// Returns the images in the order the window lists them, with pixels as alpha, red, green and blue
// from the top byte down. The result is empty when there is no icon or no connection.
std::vector<WindowIcon> window_icons(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return {};
  Atom icon_atom = XInternAtom(display.get(), "_NET_WM_ICON", True);
  if (icon_atom == None) return {};
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display.get(), window, icon_atom, 0, 1L << 22, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success || !data) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreer> owned(data);
  // Format-32 items arrive as longs: width, height, then width * height pixels, image after image.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<WindowIcon> icons;
  for (unsigned long at = 0; at + 2 <= count;) {
    WindowIcon icon;
    icon.width = static_cast<int>(items[at]);
    icon.height = static_cast<int>(items[at + 1]);
    at += 2;
    unsigned long size = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
    // A header that promises more pixels than are left ends the walk, and the images before it are
    // kept. For example, with 300 items a 16 by 16 image takes 2 + 256; if the next header then
    // says 32 by 32, its 1024 pixels exceed the 40 left.
    if (size > count - at) break;
    for (unsigned long i = 0; i < size; ++i) icon.pixels.push_back(static_cast<std::uint32_t>(items[at + i]));
    at += size;
    icons.push_back(std::move(icon));
  }
  return icons;
}

// Both strings of the hint are allocated by Xlib and have to be freed here, so the instance name
// is copied into the result first.
std::optional<std::string> window_class_instance(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return std::nullopt;
  XClassHint hint{};
  if (!XGetClassHint(display.get(), window, &hint)) return std::nullopt;
  std::optional<std::string> instance;
  if (hint.res_name) instance = hint.res_name;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return instance;
}

// Packs the file's pixels the same way as window_icons does, so that the two can be compared
// directly. An image without an alpha channel or with other than 8 bits per channel gives nothing.
std::optional<WindowIcon> read_icon_file(const std::filesystem::path& path) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!loaded) return std::nullopt;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(loaded, g_object_unref);
  if (gdk_pixbuf_get_n_channels(loaded) != 4 || gdk_pixbuf_get_bits_per_sample(loaded) != 8) return std::nullopt;
  WindowIcon icon;
  icon.width = gdk_pixbuf_get_width(loaded);
  icon.height = gdk_pixbuf_get_height(loaded);
  const guchar* rows = gdk_pixbuf_read_pixels(loaded);
  int stride = gdk_pixbuf_get_rowstride(loaded);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // Rows are reached through the stride, since a row may be padded beyond its width times 4
      // bytes.
      const guchar* p = rows + y * stride + x * 4;
      // The file's order is red, green, blue, alpha. The bytes 0x11, 0x22, 0x33, 0xff become
      // 0xff112233.
      icon.pixels.push_back(std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return icon;
}

// Looks at every third pixel of every third row, so the result is a lower bound that is cheap to
// get. An evenly filled window gives 1, and 0 means that no picture could be taken.
std::size_t screenshot_colour_count(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return 0;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display.get(), window, &attributes)) return 0;
  // Only the part on the screen can be read.
  int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - attributes.x);
  int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - attributes.y);
  if (width <= 0 || height <= 0) return 0;
  XImage* image = XGetImage(display.get(), window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size();
}

// Returns the share of pixels in the rectangle that differ, from 0.0 to 1.0. Pictures of different
// sizes and empty rectangles count as wholly changed. The rectangle has to lie within the picture;
// only its sides are tested here.
double Screenshot::changed_share(const Screenshot& other, int x, int y, int w, int h, int tolerance) const {
  if (other.width != width || other.height != height || w <= 0 || h <= 0) return 1.0;
  std::size_t changed = 0;
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) {
      std::uint32_t a = at(column, row), b = other.at(column, row);
      // Each colour channel is compared by itself, and the first one beyond the tolerance counts
      // the pixel once. With a tolerance of 10, 0x102030 against 0x10203c differs by 12 in the
      // lowest channel and counts as changed.
      for (int shift : {0, 8, 16}) {
        int difference = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > tolerance) {
          ++changed;
          break;
        }
      }
    }
  }
  return static_cast<double>(changed) / (static_cast<double>(w) * h);
}

std::optional<Screenshot> take_screenshot(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return std::nullopt;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display.get(), window, &attributes)) return std::nullopt;
  // The server refuses a picture that reaches beyond the screen. A window 600 wide at x = 800 on a
  // screen of 1280 is therefore read 480 wide, so a shot can be smaller than its window.
  int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - attributes.x);
  int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - attributes.y);
  if (width <= 0 || height <= 0) return std::nullopt;
  // XDestroyImage is a macro and cannot be named as a deleter itself, hence the lambda around it.
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display.get(), window, 0, 0, width, height, AllPlanes, ZPixmap), destroy);
  if (!image) return std::nullopt;
  Screenshot shot{width, height, {}};
  shot.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image.get(), x, y);
      // Keeps the lower 24 bits, so that whatever the server leaves in the top byte does not make
      // equal pixels differ.
      shot.pixels.push_back(static_cast<std::uint32_t>(pixel & 0xffffff));
    }
  }
  return shot;
}

// Expects red in the third byte, green in the second and blue in the lowest, and drops anything
// above, so the file has no transparency.
bool save_png(const Screenshot& shot, const std::filesystem::path& path) {
  std::vector<guchar> rgb;
  rgb.reserve(shot.pixels.size() * 3);
  for (std::uint32_t pixel : shot.pixels) {
    rgb.push_back(static_cast<guchar>(pixel >> 16));
    rgb.push_back(static_cast<guchar>(pixel >> 8));
    rgb.push_back(static_cast<guchar>(pixel));
  }
  // The pixbuf uses the bytes of rgb in place and gets no function to free them, so the vector
  // must live until the pixbuf is released below.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height,
                                               shot.width * 3, nullptr, nullptr);
  if (!pixbuf) return false;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

// Writes a small page whose script fills the local storage, and runs it in the shell probe with
// data_home as its data folder, so the values are kept there. The returned text contains "REPORT
// seeded" when this worked; the caller has to check for it. extra_script is pasted between two
// statements and must end its own last one.
std::string seed_saved_repository(const std::filesystem::path& folder, const std::filesystem::path& data_home,
                                  const std::string& name, const std::filesystem::path& repo,
                                  const std::string& extra_script) {
  write_file(folder / "seed" / "index.html",
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script src=\"seed.js\"></script>"
             "</body></html>");
  write_file(folder / "seed" / "seed.js",
             "localStorage.setItem('tolv-local-mode', 'yes');\n" + extra_script +
                 "localStorage.setItem('tolv-repos', JSON.stringify([{ name: '" + name + "', path: '" + repo.string() +
                 "' }]));\n"
                 "window.__TOLV__.invoke('report', { line: 'seeded' }).finally(() => window.__TOLV__.window.close());\n");
  // The seeding window is a program start of its own: on a loaded machine it is given another go.
  std::string answer;
  for (int attempt = 0; attempt < 3 && answer.find("REPORT seeded") == std::string::npos; ++attempt) {
    TempFolder output;
    // The process is declared after its output folder and is therefore destroyed first: a seeding
    // window that hangs is killed before the next attempt starts.
    DesktopProcess seed(TOLV_SHELL_PROBE_BIN, {(folder / "seed").string()}, {{"XDG_DATA_HOME", data_home.string()}},
                        output.path());
    const bool ended_well = seed.wait(std::chrono::seconds(60)) == std::optional<int>(0);
    // After a timeout or a bad exit code the error output is added, so that a caller that prints
    // the answer shows the cause.
    answer = ended_well ? seed.out() : seed.out() + seed.err();
  }
  return answer;
}

std::map<std::string, std::optional<std::string>> app_window_environment(
    const std::filesystem::path& data_home, const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::optional<std::string>> all = {{"XDG_DATA_HOME", data_home.string()},
                                                            {"SPDLOG_LEVEL", "info"},
                                                            {"TOLV_CONFIG_FILE", ""},
                                                            {"TOLV_AI_URL", "http://127.0.0.1:9"}};
  // The caller's entries are laid over the defaults and win: passing SPDLOG_LEVEL as "debug"
  // replaces "info", while the other defaults stay.
  for (const auto& [name, value] : env) all[name] = value;
  return all;
}

DesktopProcess start_app_window(const std::filesystem::path& data_home, const std::filesystem::path& folder) {
  // The object is built directly in the caller's storage. No temporary exists whose destructor
  // would kill the program just started.
  return DesktopProcess(TOLV_APP_BIN, {}, app_window_environment(data_home), folder);
}

// Returns the folder to hand to the program as XDG_CONFIG_HOME; writing the file alone changes
// nothing. A blinking caret would keep changing the picture, and a wait for a steady window might
// then never succeed.
std::filesystem::path steady_caret_config(const std::filesystem::path& folder) {
  const auto config = folder / "config";
  write_file(config / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-cursor-blink=false\n");
  return config;
}

// Moves the pointer to (x, y) of `window` through XTest and gives the window a moment to see it.
static bool move_pointer_to(Display* display, unsigned long window, int x, int y) {
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
  int root_x = 0, root_y = 0;
  Window child;
  // XTest wants positions on the screen, not in the window. With the window at (100, 50), the
  // point (10, 20) becomes (110, 70).
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child)) {
    return false;
  }
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  // The sync only makes sure that the server has handled the move. The pause after it is for the
  // program, which reacts in its own time.
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

// The server treats the click like one from a real mouse, so it goes to whatever lies on top at
// that point, and the window must not be covered there. Press and release are each synced, which
// makes the time between them the real holding time.
bool click_in_window(unsigned long window, int x, int y, unsigned int button, std::chrono::milliseconds held) {
  DisplayPtr display = open_display();
  if (!display) return false;
  if (!move_pointer_to(display.get(), window, x, y)) return false;
  XTestFakeButtonEvent(display.get(), button, True, CurrentTime);
  XSync(display.get(), False);
  std::this_thread::sleep_for(held);
  XTestFakeButtonEvent(display.get(), button, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

bool triple_click_in_window(unsigned long window, int x, int y) {
  DisplayPtr display = open_display();
  if (!display) return false;
  if (!move_pointer_to(display.get(), window, x, y)) return false;
  for (int click = 0; click < 3; ++click) {
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XSync(display.get(), False);
    // With these pauses the third press comes about 80 ms after the first, close enough for a
    // toolkit to take the three as one triple click.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Asks the owner of the primary selection to write its text into a property of a small window made
// for this purpose, which is never shown. Nothing comes back when there is no owner, when it
// refuses, when it stays silent until the limit or when its data are not in 8-bit units.
std::optional<std::string> primary_selection_text(std::chrono::milliseconds limit) {
  DisplayPtr display = open_display();
  if (!display) return std::nullopt;
  Display* x = display.get();
  const Window requestor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False), into = XInternAtom(x, "TOLV_TEST_SELECTION", False);
  XConvertSelection(x, XA_PRIMARY, utf8, into, requestor, CurrentTime);
  XFlush(x);
  std::optional<std::string> text;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    XEvent event;
    if (!XCheckTypedWindowEvent(x, requestor, SelectionNotify, &event)) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    // The owner answers with no property when it cannot give the text, and the server does the
    // same when there is no owner, so waiting longer would be pointless.
    if (event.xselection.property == None) break;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, requestor, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr) {
      std::unique_ptr<unsigned char, XFreer> owned(data);
      if (format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
    }
    break;
  }
  XDestroyWindow(x, requestor);
  return text;
}

// One step is a press and release of button 5, which X uses for the wheel turning down. The steps
// are sent without pauses, and the program may still be scrolling when this returns.
bool wheel_in_window(unsigned long window, int x, int y, int steps) {
  DisplayPtr display = open_display();
  if (!display) return false;
  if (!move_pointer_to(display.get(), window, x, y)) return false;
  constexpr unsigned int kWheelDown = 5;
  for (int step = 0; step < steps; ++step) {
    XTestFakeButtonEvent(display.get(), kWheelDown, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), kWheelDown, False, CurrentTime);
  }
  XSync(display.get(), False);
  return true;
}

namespace {

// Sends one press and release of the key for `c`, with Shift when the key's first level is not `c`.
bool send_character(Display* display, char c) {
  // Printable Latin-1 characters have key symbols equal to their codes, so 'a' is simply 0x61. The
  // three characters listed first are given by name, as backspace and newline do not follow that
  // rule.
  const KeySym keysym = c == ' '    ? XK_space
                        : c == '\b' ? XK_BackSpace
                        : c == '\n' ? XK_Return
                                    : static_cast<KeySym>(static_cast<unsigned char>(c));
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  // On a US layout 'A' sits on the key whose first level is 'a', so Shift is held for it; 'a'
  // itself goes without. Characters on a third level are not handled.
  const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  XFlush(display);
  return true;
}

bool send_text(Display* display, const std::string& text, std::chrono::milliseconds interval,
               std::vector<Clock::time_point>* sent = nullptr) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each key has its own time counted from the start, so slow sends do not add up: at 50 ms the
    // fourth key is due at 150 ms, however long the earlier ones took.
    std::this_thread::sleep_until(start + interval * static_cast<int>(i));
    if (!send_character(display, text[i])) return false;
    // One time is added per character sent, so after a full run the list has as many entries as
    // the text.
    if (sent) sent->push_back(Clock::now());
  }
  XSync(display, False);
  return true;
}

// Returns the region row by row, or an empty list when the server gives no picture, for instance
// because the region reaches outside the window.
std::vector<unsigned long> region_pixels(Display* display, unsigned long window, const WindowRegion& region) {
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display, window, region.x, region.y, static_cast<unsigned>(region.width),
                            static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<std::size_t>(region.width) * region.height);
  for (int y = 0; y < region.height; ++y) {
    for (int x = 0; x < region.width; ++x) pixels.push_back(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return pixels;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// Returns false at the first character the keyboard layout has no key for; the characters before
// it have been typed by then.
bool type_text(const std::string& text, std::chrono::milliseconds interval) {
  DisplayPtr display = open_display();
  int event_base, error_base, major, minor;
  if (!display || !XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return false;
  return send_text(display.get(), text, interval);
}

bool press_control_key(char key) {
  DisplayPtr display = open_display();
  if (!display) return false;
  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode code = XKeysymToKeycode(display.get(), static_cast<KeySym>(static_cast<unsigned char>(key)));
  // Both keys are looked up before anything is pressed. Once Control is down it must also come up,
  // since a held key affects all later input on the display.
  if (control == 0 || code == 0) return false;
  XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
  XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

// Types the text while a second thread watches the field, then works out when the final picture
// first appeared. The limit runs from about the first key, so it must cover the typing and the
// quiet time: 10 characters at 50 ms need 450 ms for the keys alone.
std::optional<KeyEcho> measure_key_echo(unsigned long window, const WindowRegion& field, const std::string& text,
                                        std::chrono::milliseconds interval, std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit) {
  // Typing and watching run at the same time in two threads, and each has a connection of its own
  // so that they neither share nor delay one.
  DisplayPtr keys = open_display();
  DisplayPtr eyes = open_display();
  if (!keys || !eyes || text.empty()) return std::nullopt;
  const auto before = region_pixels(eyes.get(), window, field);
  if (before.empty()) return std::nullopt;
  struct Look {
    Clock::time_point at;
    std::vector<unsigned long> pixels;
  };
  // Only the watcher touches this list until it is joined, and only then is it read here, so it
  // needs no lock. The flag typed is shared while both run and is atomic for that reason.
  std::vector<Look> looks;
  std::atomic<bool> typed{false};
  std::thread watcher([&] {
    auto last = before;
    auto last_change = Clock::now();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto pixels = region_pixels(eyes.get(), window, field);
      const auto now = Clock::now();
      if (!pixels.empty() && pixels != last) {
        looks.push_back({now, pixels});
        last = std::move(pixels);
        last_change = now;
      }
      // The watch ends early only when all keys are sent, something has changed and the field has
      // then been still for the quiet time. Otherwise it runs to the limit.
      if (typed && !looks.empty() && now - last_change >= quiet) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<Clock::time_point> sent;
  const bool all_sent = send_text(keys.get(), text, interval, &sent);
  typed = true;
  watcher.join();
  if (!all_sent || looks.empty()) return std::nullopt;
  const auto& final_look = looks.back().pixels;
  Clock::time_point shown = looks.back().at;
  // The first look equal to the last one counts, not the last change. For the pictures A, B, C, B,
  // as when a caret blinks after the typing, the time is that of the first B.
  for (const auto& look : looks) {
    if (look.pixels == final_look) {
      shown = look.at;
      break;
    }
  }
  KeyEcho echo;
  // Counted from the first key. If 10 keys sent over 450 ms are all shown after 600 ms, that is 60
  // ms per key and 150 ms after the last one.
  echo.all_shown_ms = ms_between(sent.front(), shown);
  echo.per_key_ms = echo.all_shown_ms / static_cast<double>(text.size());
  echo.after_last_key_ms = ms_between(sent.back(), shown);
  echo.changes = static_cast<int>(looks.size());
  return echo;
}

std::optional<double> measure_click_to_change(unsigned long window, int x, int y, const WindowRegion& region,
                                              std::chrono::milliseconds limit) {
  DisplayPtr display = open_display();
  DisplayPtr eyes = open_display();
  int event_base, error_base, major, minor;
  if (!display || !eyes || !XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return std::nullopt;
  }
  int root_x = 0, root_y = 0;
  Window child;
  if (!XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), x, y, &root_x, &root_y,
                             &child)) {
    return std::nullopt;
  }
  XTestFakeMotionEvent(display.get(), -1, root_x, root_y, CurrentTime);
  XSync(display.get(), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The picture to compare with is taken after the pointer has arrived and rested, so a hover
  // effect on the region is not mistaken for the answer to the click.
  const auto before = region_pixels(eyes.get(), window, region);
  if (before.empty()) return std::nullopt;
  XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
  XSync(display.get(), False);
  const auto pressed = Clock::now();
  bool released = false;
  std::optional<double> changed;
  while (Clock::now() - pressed < limit) {
    // The button is released from inside the watching loop, so a program that reacts to the press
    // and one that reacts to the release are both measured, each from the moment of the press.
    if (!released && Clock::now() - pressed >= std::chrono::milliseconds(50)) {
      XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
      XSync(display.get(), False);
      released = true;
    }
    if (region_pixels(eyes.get(), window, region) != before) {
      changed = ms_between(pressed, Clock::now());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The change may come before the 50 ms are over. The button still has to be released then, or it
  // would stay down for everything that follows.
  if (!released) {
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
  }
  return changed;
}

namespace {

// The key code for `keysym`; one without symbols is given it when the map has none.
KeyCode keycode_for(Display* display, KeySym keysym) {
  if (KeyCode code = XKeysymToKeycode(display, keysym)) return code;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  // Takes the first key without any symbols, from the highest code down. With no such key left the
  // function returns 0, which is no valid key code.
  for (int code = max_code; code >= min_code; --code) {
    int per_code = 0;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_code);
    const bool spare = std::all_of(symbols, symbols + per_code, [](KeySym symbol) { return symbol == NoSymbol; });
    XFree(symbols);
    if (!spare) continue;
    // The symbol is put on both levels, so the key gives it with and without Shift.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, code, 2, both, 1);
    XSync(display, False);
    // Clients read the new map when the server tells them of it; give them the moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return static_cast<KeyCode>(code);
  }
  return 0;
}

}  // namespace

bool press_keysym(unsigned long keysym, bool control, bool shift) {
  DisplayPtr display = open_display();
  if (!display) return false;
  const KeyCode code = keycode_for(display.get(), keysym);
  const KeyCode control_code = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode shift_code = XKeysymToKeycode(display.get(), XK_Shift_L);
  // All three codes are checked before the first press, so a missing one cannot leave a modifier
  // held down.
  if (code == 0 || control_code == 0 || shift_code == 0) return false;
  if (control) XTestFakeKeyEvent(display.get(), control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display.get(), shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display.get(), shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display.get(), control_code, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

// The changed key map belongs to the server and outlasts this connection. Calling this beforehand
// spares a later press_keysym the pause that a new mapping needs.
bool map_keysym(unsigned long keysym) {
  DisplayPtr display = open_display();
  return display && keycode_for(display.get(), keysym) != 0;
}

bool hold_key(unsigned long keysym, std::chrono::milliseconds held) {
  DisplayPtr display = open_display();
  if (!display) return false;
  // Unlike press_keysym, this does not add a missing symbol to the map; call map_keysym first for
  // one that has no key.
  const KeyCode code = XKeysymToKeycode(display.get(), keysym);
  if (code == 0) return false;
  // The repeats come from the server while the key is down, so they must be switched on. The
  // setting holds for the whole display and is not put back afterwards.
  XAutoRepeatOn(display.get());
  XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  XSync(display.get(), False);
  std::this_thread::sleep_for(held);
  XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

namespace {

// Waits until `same` has held for `quiet` between screenshots of the window taken 100 ms apart.
template <typename Same>
bool wait_until_pictures_hold(unsigned long window, Same same, std::chrono::milliseconds quiet,
                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto last = take_screenshot(window);
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto next = take_screenshot(window);
    // A difference or a failed picture starts the quiet time anew. With 300 ms asked for and
    // pictures 100 ms apart, at least three matching pictures in a row are needed, so the limit
    // must be longer than the quiet time.
    if (!last || !next || !same(*last, *next)) {
      last = std::move(next);
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Compares the whole window exactly, so a single blinking caret or moving spinner keeps it from
// ever being steady. The overload with a region leaves such places out.
bool wait_until_steady(unsigned long window, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  return wait_until_pictures_hold(
      window, [](const Screenshot& a, const Screenshot& b) { return a.pixels == b.pixels; }, quiet, limit);
}

bool wait_until_steady(unsigned long window, const WindowRegion& region, std::chrono::milliseconds quiet,
                       std::chrono::milliseconds limit) {
  auto same = [&region](const Screenshot& a, const Screenshot& b) {
    // changed_share does not check the rectangle against the picture, so it is done here. A region
    // that reaches outside never counts as steady, and the wait then ends with false at its limit.
    const bool inside = region.x >= 0 && region.y >= 0 && region.x + region.width <= a.width &&
                        region.y + region.height <= a.height;
    return inside && a.changed_share(b, region.x, region.y, region.width, region.height, 0) == 0.0;
  };
  return wait_until_pictures_hold(window, same, quiet, limit);
}

// Menus and similar popups bypass the window manager and name the window they belong to. Both
// marks are required, so another program's popup or an ordinary dialog does not count.
bool popup_shown_for(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return false;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root_return, &parent, &children, &count)) {
    return false;
  }
  std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    Window owner = 0;
    if (XGetWindowAttributes(display.get(), children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.override_redirect && XGetTransientForHint(display.get(), children[i], &owner) &&
        owner == window) {
      return true;
    }
  }
  return false;
}

// Sends the message a window manager sends for its close button. The program decides what to do
// with it, so true means only that the message went out; the end of the program has to be waited
// for separately.
bool send_close_request(unsigned long window) {
  DisplayPtr display = open_display();
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display.get(), window, False, NoEventMask, &event) != 0;
  XFlush(display.get());
  return sent;
}

bool click_tray_menu_entry(pid_t pid, const std::string& label, std::chrono::milliseconds limit) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The session connection is shared within the process, so only the reference taken here is given
  // back and the connection is not closed.
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> owned(
      bus, [](GDBusConnection* connection) { g_object_unref(connection); });
  auto deadline = Clock::now() + limit;
  for (;;) {
    const MenuClick click = try_click(bus, pid, label);
    // Only a missing entry is tried again, as the tray item may not be on the bus yet. Once a
    // click has been sent its result is final, since a second one could trigger the entry twice.
    if (click != MenuClick::not_found) return click == MenuClick::clicked;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace tolv::testing
