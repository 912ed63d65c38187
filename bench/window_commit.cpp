// Click to commit in the real window: on a generated history of 80,000 commits with its graph
// open, a subject typed into the commit summary, a pause until the window is still, then Commit
// clicked through the X test extension and timed from the button press until the branch's
// reference holds the new commit, and on until the graph shows it. Beside it, in the same run and
// state, `git commit` of a change staged the same way, timed from its start to its end. First on
// the machine as it is, then with 4 busy processes per core beside it (ended by their ids after).
// Prints each round, the medians, and click to commit less git's time. With `--greyed-press 1`,
// Commit is first pressed while nothing is staged (greyed), a press the page never sees.
//
//   scripts/test-session.sh build/tests/tolv_window_commit_bench
//   scripts/test-session.sh build/tests/tolv_window_commit_bench --rounds 7 --commits 80000 --busy-per-core 4
//   scripts/test-session.sh build/tests/tolv_window_commit_bench --greyed-press 1
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_process.h"
#include "support/subprocess.h"
#include "window_bench.h"

namespace {

using namespace tolv::testing;
using namespace tolv::bench;
using namespace std::chrono_literals;

// The graph's first row (message and date), where a new commit shows.
constexpr WindowRegion kGraphTop{380, 205, 360, 40};

std::string branch_tip(const std::filesystem::path& repo) {
  std::ifstream file(repo / ".git" / "refs" / "heads" / "main");
  std::string line;
  std::getline(file, line);
  return line;
}

void stage_change(const std::filesystem::path& repo, int round) {
  write_file(repo / "staged.txt", "round " + std::to_string(round) + "\n");
  git_in(repo, {"add", "staged.txt"});
}

struct Figures {
  std::vector<double> click_to_commit;
  std::vector<double> click_to_graph;
  std::vector<double> git_commit;
};

// One round: a subject typed and Commit clicked in the window; then `git commit` of the next change.
void measure_round(Figures& figures, unsigned long window, const std::filesystem::path& repo, int round,
                   const std::string& label) {
  stage_change(repo, round * 2);
  wait_until_steady(window, 1500ms, 60s);
  click_in_window(window, kSummaryX, kSummaryY);
  press_control_key('a');
  type_text("Commit from the window, round " + std::to_string(round), 12ms);
  wait_until_steady(window, 1s, 60s);
  auto graph = take_screenshot(window);
  const std::string before = branch_tip(repo);
  const auto clicked = Clock::now();
  click_in_window(window, kCommitX, kCommitY);
  std::optional<double> committed;
  std::optional<double> shown;
  while (ms_since(clicked) < 60000 && (!committed || !shown)) {
    if (!committed && branch_tip(repo) != before) committed = ms_since(clicked);
    if (committed && !shown && graph) {
      auto shot = take_screenshot(window);
      if (shot && shot->changed_share(*graph, kGraphTop.x, kGraphTop.y, kGraphTop.width, kGraphTop.height) > 0.02) {
        shown = ms_since(clicked);
      }
    }
    std::this_thread::sleep_for(committed ? 20ms : 2ms);
  }
  if (!committed) {
    std::printf("%-10s round %d: no commit\n", label.c_str(), round);
    return;
  }
  figures.click_to_commit.push_back(*committed);
  if (shown) figures.click_to_graph.push_back(*shown);

  wait_until_steady(window, 1500ms, 60s);
  stage_change(repo, round * 2 + 1);
  wait_until_steady(window, 1500ms, 60s);
  const auto started = Clock::now();
  auto made = run_process("/usr/bin/git", {"-C", repo.string(), "commit", "-q", "-m", "Commit by git"}, "", {}, 120s);
  const double git_ms = ms_since(started);
  if (made.status == std::optional<int>(0)) figures.git_commit.push_back(git_ms);
  std::printf("%-10s round %d: click to commit %7.0f ms, to the graph %7.0f ms; git commit %6.0f ms\n", label.c_str(),
              round, *committed, shown ? *shown : -1.0, git_ms);
  std::fflush(stdout);
}

void report(const std::string& label, const Figures& figures) {
  const double click = median(figures.click_to_commit);
  const double git = median(figures.git_commit);
  std::printf("  %-10s click to commit %7.0f ms   graph %7.0f ms   git commit %6.0f ms   click - git %+7.0f ms\n",
              label.c_str(), click, median(figures.click_to_graph), git, click - git);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int commits = 80000;
  int busy_per_core = 4;
  bool greyed_press = false;
  std::string app_program = TOLV_APP_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--commits") commits = std::atoi(argv[i + 1]);
    else if (option == "--busy-per-core") busy_per_core = std::atoi(argv[i + 1]);
    else if (option == "--app") app_program = argv[i + 1];
    else if (option == "--greyed-press") greyed_press = std::atoi(argv[i + 1]) != 0;
  }
  TempFolder folder;
  const auto repo = folder.path() / "history";
  std::cout << "building the repository (" << commits << " commits by git fast-import)..." << std::endl;
  make_history(repo, commits);
  if (!greyed_press) stage_change(repo, 0);

  TolvWindow window(app_program, folder.path(), repo);
  if (greyed_press) {
    wait_until_steady(window.id(), 1500ms, 60s);
    click_in_window(window.id(), kCommitX, kCommitY);
    std::printf("pressed the greyed Commit first\n");
  }

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Figures idle;
  Figures busy;
  for (int round = 1; round <= rounds; ++round) measure_round(idle, window.id(), repo, round, "as is");
  {
    const int count = busy_per_core * static_cast<int>(cores);
    std::printf("%d busy processes beside the window\n", count);
    BusyProcesses spinning(count);
    for (int round = rounds + 1; round <= 2 * rounds; ++round) measure_round(busy, window.id(), repo, round, "busy");
  }
  std::printf("\nclick to commit on %d commits with the graph open, median of %d rounds:\n", commits, rounds);
  report("as is", idle);
  report("busy", busy);
  return 0;
}
