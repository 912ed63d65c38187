// Key to paint in the real window: 40 keys sent 8 ms apart through the X test extension into the
// commit summary, timed until the field shows them all, on a small repository and on a generated
// history of 82,000 commits with the graph open, beside a bare WebKitGTK page with one input field
// and one button in the same window shell (tolv_shell_probe, the same web view settings), in one
// run. Then click to action: a few words typed into the field in lower case, with Shift (capitals)
// or after Ctrl+A, a pause, and a button clicked (Tolv: the toolbar's Branch, whose dialog opens;
// the bare pages: a button that paints a box), timed from the button press until the action shows;
// beside the same on a plain WebKitGTK view without Tolv's window shell (this program started again
// with --plain-page). Prints each measurement and the medians, and the ratios to the bare page.
//
//   scripts/test-session.sh build/tests/tolv_window_typing_bench            # 5 rounds each
//   scripts/test-session.sh build/tests/tolv_window_typing_bench --rounds 9 --interval 8
//   scripts/test-session.sh build/tests/tolv_window_typing_bench --app old/build/tolv   # another build
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/desktop_process.h"
#include "support/subprocess.h"
#include "window_bench.h"

namespace {

using namespace tolv::testing;
using namespace tolv::bench;
using namespace std::chrono_literals;

constexpr int kBareFieldX = 300, kBareFieldY = 112;
constexpr WindowRegion kBareText{104, 102, 392, 20};
constexpr int kBareButtonX = 120, kBareButtonY = 152;
constexpr WindowRegion kBareBox{100, 200, 400, 100};
constexpr const char* kText = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40 keys
constexpr const char* kPlainTitle = "plain WebKitGTK view";

constexpr const char* kBarePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;background:#fff">
<input id="field" style="position:absolute;left:100px;top:100px;width:400px;height:24px;font-size:14px">
<button id="ok" style="position:absolute;left:100px;top:140px;width:60px;height:24px">OK</button>
<div id="box" style="position:absolute;left:100px;top:200px;width:400px;height:100px;background:#fff"></div>
<script>
document.getElementById("ok").addEventListener("click", () => {
  const box = document.getElementById("box");
  box.style.background = box.style.background === "rgb(32, 96, 192)" ? "#fff" : "rgb(32, 96, 192)";
});
</script>
</body></html>
)html";

// What is typed before the button is clicked: in lower case, with Shift, or after Ctrl+A.
struct ClickCase {
  const char* name;
  const char* text;
  bool select_all;
};
constexpr ClickCase kClickCases[] = {
    {"lower case", "typed in lower case", false},
    {"with Shift", "Typed With Capitals", false},
    {"with Ctrl+A", "typed after select all", true},
};

// A linear history of `count` commits with one change staged.
void make_staged_history(const std::filesystem::path& repo, int count) {
  make_history(repo, count);
  write_file(repo / "staged.txt", "staged\n");
  git_in(repo, {"add", "staged.txt"});
}

struct Target {
  std::string name;
  std::vector<double> per_key;
  std::vector<std::vector<double>> click_ms = std::vector<std::vector<double>>(std::size(kClickCases));
};

// Where a window's field, button and the button's action are.
struct Layout {
  int field_x, field_y;
  WindowRegion text;
  int button_x, button_y;
  WindowRegion action;
  bool action_is_dialog;  // Escape closes it again; otherwise each click toggles it
};

// Types the 40 keys `rounds` times into the field at `field` of the window, emptying it between rounds.
void measure_keys(Target& target, unsigned long window, const Layout& layout, int rounds,
                  std::chrono::milliseconds interval) {
  click_in_window(window, layout.field_x, layout.field_y);
  for (int round = 0; round < rounds; ++round) {
    press_control_key('a');
    type_text("\b", 0ms);
    wait_until_steady(window, 1s, 60s);
    auto echo = measure_key_echo(window, layout.text, kText, interval);
    if (!echo) {
      std::cout << target.name << ": no echo measured\n";
      continue;
    }
    target.per_key.push_back(echo->per_key_ms);
    std::printf("%-28s round %d: %6.1f ms a key (all shown %6.0f ms after the first key, %6.0f ms after the last)\n",
                target.name.c_str(), round + 1, echo->per_key_ms, echo->all_shown_ms, echo->after_last_key_ms);
    std::fflush(stdout);
  }
}

// Each case `rounds` times: the field emptied key by key (Ctrl+A and BackSpace for the Ctrl case),
// the words typed, a pause until the window is still, then the button clicked and timed.
void measure_clicks(Target& target, unsigned long window, const Layout& layout, int rounds,
                    std::chrono::milliseconds interval) {
  std::size_t in_field = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < std::size(kClickCases); ++c) {
      const ClickCase& kind = kClickCases[c];
      click_in_window(window, layout.field_x, layout.field_y);
      if (kind.select_all) {
        press_control_key('a');
        type_text("\b", 0ms);
      } else {
        type_text(std::string(in_field + 2, '\b'), interval);
      }
      type_text(kind.text, interval);
      in_field = std::string(kind.text).size();
      wait_until_steady(window, 1s, 60s);
      auto ms = measure_click_to_change(window, layout.button_x, layout.button_y, layout.action, 60s);
      if (!ms) {
        std::cout << target.name << ", " << kind.name << ": the click's action never showed\n";
      } else {
        target.click_ms[c].push_back(*ms);
        std::printf("%-28s round %d: click to action after typing %-12s %6.0f ms\n", target.name.c_str(), round + 1,
                    kind.name, *ms);
        std::fflush(stdout);
      }
      if (layout.action_is_dialog) press_keysym(XK_Escape);
      wait_until_steady(window, 1s, 60s);
    }
  }
}

const Layout kBareLayout{kBareFieldX, kBareFieldY, kBareText, kBareButtonX, kBareButtonY, kBareBox, false};
const Layout kTolvLayout{kSummaryX, kSummaryY, kSummaryText, kBranchButtonX, kBranchButtonY, kDialogArea, true};

// The bare page in Tolv's window shell.
void bare_page(Target& target, const std::filesystem::path& folder, int rounds, std::chrono::milliseconds interval) {
  write_file(folder / "bare" / "index.html", kBarePage);
  TempFolder output;
  DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder / "bare").string()},
                       app_window_environment(folder / "bare-data", {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}),
                       output.path());
  auto window = wait_for_window("Tolv - Git Client", probe.pid(), 60s);
  if (!window) {
    std::cerr << "the bare page's window never showed: " << probe.err() << "\n";
    std::exit(1);
  }
  wait_until_steady(window->id, 1s, 60s);
  measure_keys(target, window->id, kBareLayout, rounds, interval);
  measure_clicks(target, window->id, kBareLayout, rounds, interval);
}

// The bare page in a plain WebKitGTK view of its own, without Tolv's window shell.
void plain_page(Target& target, const std::filesystem::path& folder, const std::string& self, int rounds,
                std::chrono::milliseconds interval) {
  write_file(folder / "plain" / "index.html", kBarePage);
  TempFolder output;
  DesktopProcess plain(self, {"--plain-page", (folder / "plain" / "index.html").string()},
                       {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}, output.path());
  auto window = wait_for_window(kPlainTitle, plain.pid(), 60s);
  if (!window) {
    std::cerr << "the plain view's window never showed: " << plain.err() << "\n";
    std::exit(1);
  }
  wait_until_steady(window->id, 1s, 60s);
  measure_keys(target, window->id, kBareLayout, rounds, interval);
  measure_clicks(target, window->id, kBareLayout, rounds, interval);
}

std::string app_program = TOLV_APP_BIN;

void tolv_window(Target& target, const std::filesystem::path& folder, const std::filesystem::path& repo, int rounds,
                 std::chrono::milliseconds interval) {
  TolvWindow window(app_program, folder, repo);
  measure_keys(target, window.id(), kTolvLayout, rounds, interval);
  measure_clicks(target, window.id(), kTolvLayout, rounds, interval);
}

// This program started again as a plain WebKitGTK view of one page: no shell, no input ordering.
int run_plain_page(const std::string& page) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kPlainTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string uri = "file://" + page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--plain-page") return run_plain_page(argv[2]);
  int rounds = 5;
  int interval_ms = 8;
  int commits = 82000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--interval") interval_ms = std::atoi(argv[i + 1]);
    else if (option == "--commits") commits = std::atoi(argv[i + 1]);
    else if (option == "--app") app_program = argv[i + 1];
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const auto interval = std::chrono::milliseconds(interval_ms);
  TempFolder folder;
  std::cout << "building the repositories (" << commits << " commits by git fast-import)..." << std::endl;
  make_staged_history(folder.path() / "small", 1);
  make_staged_history(folder.path() / "history", commits);

  Target bare{"bare WebKitGTK page", {}};
  Target plain{"plain WebKitGTK view", {}};
  Target small{"Tolv, small repository", {}};
  Target history{"Tolv, history, graph open", {}};
  Target bare_again{"bare WebKitGTK page, again", {}};
  bare_page(bare, folder.path(), rounds, interval);
  plain_page(plain, folder.path(), self, rounds, interval);
  tolv_window(small, folder.path(), folder.path() / "small", rounds, interval);
  tolv_window(history, folder.path(), folder.path() / "history", rounds, interval);
  bare_page(bare_again, folder.path(), rounds, interval);

  std::vector<double> all_bare = bare.per_key;
  all_bare.insert(all_bare.end(), bare_again.per_key.begin(), bare_again.per_key.end());
  const double bare_median = median(all_bare);
  const Target* targets[] = {&bare, &bare_again, &plain, &small, &history};
  std::printf("\nkey to paint, %zu keys sent %d ms apart, median per key:\n", std::string(kText).size(), interval_ms);
  for (const Target* target : targets) {
    const double value = median(target->per_key);
    std::printf("  %-28s %6.1f ms   (%.2f x the bare page)\n", target->name.c_str(), value,
                bare_median > 0 ? value / bare_median : 0.0);
  }
  std::printf("\nclick to action after typing and a pause, median:\n  %-28s", "");
  for (const ClickCase& kind : kClickCases) std::printf(" %14s", kind.name);
  std::printf("\n");
  for (const Target* target : targets) {
    std::printf("  %-28s", target->name.c_str());
    for (const auto& times : target->click_ms) std::printf(" %11.0f ms", median(times));
    std::printf("\n");
  }
  return 0;
}
