// Key to paint in the real window: 40 keys sent 8 ms apart through the X test extension into the
// commit summary, timed until the field shows them all, on a small repository and on a generated
// history of 82,000 commits with the graph open, beside a bare WebKitGTK page with one input field
// and one button in the same window shell (tolv_shell_probe, the same web view settings), in one
// run. Prints each measurement and the medians, and the ratios to the bare page.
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

#include "platform/desktop_process.h"
#include "support/subprocess.h"

namespace {

using namespace tolv::testing;
using namespace std::chrono_literals;

constexpr int kTabX = 40, kTabY = 50;
constexpr int kSummaryX = 880, kSummaryY = 694;
constexpr WindowRegion kSummaryText{760, 682, 240, 24};
constexpr int kBareFieldX = 300, kBareFieldY = 112;
constexpr WindowRegion kBareText{104, 102, 392, 20};
constexpr const char* kText = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40 keys

constexpr const char* kBarePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;background:#fff">
<input id="field" style="position:absolute;left:100px;top:100px;width:400px;height:24px;font-size:14px">
<button style="position:absolute;left:100px;top:140px">OK</button>
</body></html>
)";

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A linear history of `count` commits by git fast-import, with one change staged.
void make_history(const std::filesystem::path& repo, int count) {
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string message = "Change " + std::to_string(i) + ": adjust counter " + std::to_string(i % 97);
    const std::string content = std::to_string(i) + "\n";
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter Dev <dev@example.invalid> " +
              std::to_string(1500000000L + i * 60L) + " +0000\ndata " + std::to_string(message.size()) + "\n" +
              message + "\n";
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "M 100644 inline counters/c" + std::to_string(i % 97) + ".txt\ndata " +
              std::to_string(content.size()) + "\n" + content + "\n";
  }
  // glibc's heap kept from shrinking after each object: each shrink is a slow system call here.
  auto imported = run_process("/usr/bin/git", {"-C", repo.string(), "fast-import", "--quiet"}, stream,
                              {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=268435456:glibc.malloc.trim_threshold=1073741824"}},
                              600s);
  if (imported.status != std::optional<int>(0)) {
    std::cerr << "fast-import failed: " << imported.err << "\n";
    std::exit(1);
  }
  git_in(repo, {"reset", "-q", "--hard", "main"});
  write_file(repo / "staged.txt", "staged\n");
  git_in(repo, {"add", "staged.txt"});
}

struct Target {
  std::string name;
  std::vector<double> per_key;
};

// Types the 40 keys `rounds` times into the field at `field` of the window, emptying it between rounds.
void measure(Target& target, unsigned long window, int field_x, int field_y, const WindowRegion& text, int rounds,
             std::chrono::milliseconds interval) {
  click_in_window(window, field_x, field_y);
  for (int round = 0; round < rounds; ++round) {
    press_control_key('a');
    type_text("\b", 0ms);
    wait_until_steady(window, 1s, 60s);
    auto echo = measure_key_echo(window, text, kText, interval);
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

void bare_page(Target& target, const std::filesystem::path& folder, int rounds, std::chrono::milliseconds interval) {
  write_file(folder / "bare" / "index.html", kBarePage);
  TempFolder output;
  DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder / "bare").string()},
                       app_window_environment(folder / "bare-data", {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}),
                       output.path());
  auto window = wait_for_window("Tolv - Git Client", probe.pid(), 60s);
  if (!window) {
    std::cerr << "the bare page's window never showed\n";
    std::exit(1);
  }
  wait_until_steady(window->id, 1s, 60s);
  measure(target, window->id, kBareFieldX, kBareFieldY, kBareText, rounds, interval);
}

std::string app_program = TOLV_APP_BIN;

void tolv_window(Target& target, const std::filesystem::path& folder, const std::filesystem::path& repo, int rounds,
                 std::chrono::milliseconds interval) {
  const auto data_home = folder / ("data-" + repo.filename().string());
  seed_saved_repository(folder, data_home, repo.filename().string(), repo);
  TempFolder output;
  DesktopProcess app(app_program, {},
                     app_window_environment(data_home, {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}),
                     output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 60s);
  if (!window) {
    std::cerr << "the window never showed\n";
    std::exit(1);
  }
  wait_until_steady(window->id, 1s, 120s);
  const std::string watching = "Started watching path: " + repo.string();
  for (int attempt = 0; attempt < 5 && app.out().find(watching) == std::string::npos; ++attempt) {
    click_in_window(window->id, kTabX, kTabY);
    app.wait_for_output(watching, 20s);
  }
  wait_until_steady(window->id, 2s, 300s);
  measure(target, window->id, kSummaryX, kSummaryY, kSummaryText, rounds, interval);
}

}  // namespace

int main(int argc, char** argv) {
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
  const auto interval = std::chrono::milliseconds(interval_ms);
  TempFolder folder;
  std::cout << "building the repositories (" << commits << " commits by git fast-import)..." << std::endl;
  make_history(folder.path() / "small", 1);
  make_history(folder.path() / "history", commits);

  Target bare{"bare WebKitGTK page", {}};
  Target small{"Tolv, small repository", {}};
  Target history{"Tolv, history, graph open", {}};
  Target bare_again{"bare WebKitGTK page, again", {}};
  bare_page(bare, folder.path(), rounds, interval);
  tolv_window(small, folder.path(), folder.path() / "small", rounds, interval);
  tolv_window(history, folder.path(), folder.path() / "history", rounds, interval);
  bare_page(bare_again, folder.path(), rounds, interval);

  std::vector<double> all_bare = bare.per_key;
  all_bare.insert(all_bare.end(), bare_again.per_key.begin(), bare_again.per_key.end());
  const double bare_median = median(all_bare);
  std::printf("\nkey to paint, %zu keys sent %d ms apart, median per key:\n", std::string(kText).size(), interval_ms);
  for (const Target* target : {&bare, &bare_again, &small, &history}) {
    const double value = median(target->per_key);
    std::printf("  %-28s %6.1f ms   (%.2f x the bare page)\n", target->name.c_str(), value,
                bare_median > 0 ? value / bare_median : 0.0);
  }
  return 0;
}
