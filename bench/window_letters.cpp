// Keys typed right after a click that follows a click on a button: do they all reach the field
// the second click focused? Two probes of the real window under load (busy processes beside it):
//
//   stamps: the shell probe's page with a button and a field; each run clicks the button, 30 ms
//           later the field, and types "next NN"; the page reports what the field holds, where each
//           key went, and the time stamps of every button event with the time it was handled.
//   app:    the Tolv window on a repository (a copy of git/git, say) with a change staged: a
//           60-character subject, Commit, 30 ms later a click into the summary and the next
//           subject typed; that one is committed in the next run and checked whole.
//
//   scripts/test-session.sh build/tests/tolv_window_letters_probe stamps --runs 300 --busy 16
//   scripts/test-session.sh build/tests/tolv_window_letters_probe app --runs 300 --busy 16 --repo <copy>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
#include "window_bench.h"

namespace {

using namespace tolv::testing;
using namespace tolv::bench;
using namespace std::chrono_literals;

constexpr const char* kStampPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<input id="field" style="position:absolute;left:100px;top:100px;width:400px;height:24px">
<button id="commit" style="position:absolute;left:100px;top:140px;width:80px;height:24px">Commit</button>
<button id="done" style="position:absolute;left:300px;top:140px;width:60px;height:24px">Done</button>
<script src="stamps.js"></script></body></html>
)html";

// The listeners on window run in the capture phase, so an event is noted before the button's own
// handler acts on it. Each entry holds the event's time stamp and the time it was handled, on the
// same clock: 1000 and 1040 mean it waited 40 ms. The commit handler blocks the page's thread for
// busyOnClick ms. The done handler reports first and then clears the field and the events, so each
// run starts empty.
constexpr const char* kStampScript = R"js(
let events = [];
const busyOnClick = BUSY_ON_CLICK;
const note = (event) => {
  if (!event.isTrusted) return;
  const target = event.target && event.target.id ? event.target.id : (event.target ? event.target.nodeName : "");
  const focus = document.activeElement && document.activeElement.id ? document.activeElement.id : "";
  events.push([event.type, target, focus, Math.round(event.timeStamp), Math.round(performance.now()),
               event.key || ""]);
};
for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "keydown"]) {
  window.addEventListener(type, note, true);
}
document.getElementById("commit").addEventListener("click", () => {
  const until = performance.now() + busyOnClick;
  while (performance.now() < until) {}
});
document.getElementById("done").addEventListener("click", () => {
  const field = document.getElementById("field");
  const line = "run " + JSON.stringify({ value: field.value, events });
  field.value = "";
  events = [];
  window.__TOLV__.invoke("report", { line });
});
window.__TOLV__.invoke("report", { line: "ready" });
)js";

// Click points inside the page's absolutely placed elements; they must move with the styles above.
// The field spans 100 to 500 across and 100 to 124 down, so (300, 112) is its centre.
constexpr int kFieldX = 300, kFieldY = 112;
constexpr int kButtonX = 140, kButtonY = 152;
constexpr int kDoneX = 330, kDoneY = 152;

// Runs the page in the shell probe and judges each run by the line the page reports through the
// probe's output. Returns 1 if the page never gets ready; lost keys are counted and printed but do
// not change the result.
int stamps(int runs, int busy, int busy_on_click) {
  TempFolder folder;
  TempFolder output;
  write_file(folder.path() / "page" / "index.html", kStampPage);
  std::string script = kStampScript;
  // 13 is the length of BUSY_ON_CLICK. The script is not usable until a number stands there, so
  // this comes before the file is written.
  script.replace(script.find("BUSY_ON_CLICK"), 13, std::to_string(busy_on_click));
  write_file(folder.path() / "page" / "stamps.js", script);
  DesktopProcess probe(TOLV_SHELL_PROBE_BIN, {(folder.path() / "page").string()},
                       app_window_environment(folder.path() / "data",
                                              {{"XDG_CONFIG_HOME", steady_caret_config(folder.path()).string()}}),
                       output.path());
  auto window = wait_for_window("Tolv - Git Client", probe.pid(), 60s);
  // The script reports ready as its last statement, so by then its listeners are in place.
  if (!window || !probe.wait_for_output("REPORT ready", 60s)) {
    std::cerr << "no probe page: " << probe.err() << "\n";
    return 1;
  }
  wait_until_steady(window->id, 1s, 60s);
  // Load starts only once the page is up and still, which keeps it out of the start-up time
  // limits. Declared after the probe, it is also destroyed first, so the spinning ends before the
  // probe is closed.
  std::optional<BusyProcesses> spinning;
  if (busy > 0) spinning.emplace(busy);
  int lost = 0;
  // Offset in the probe's growing output just past the last report read, so a search does not find
  // an earlier run's line again.
  std::size_t seen = 0;
  for (int run = 1; run <= runs; ++run) {
    char typed[32];
    // Run 7 types "next 007"; the number ties the field's text to its run.
    std::snprintf(typed, sizeof typed, "next %03d", run);
    click_in_window(window->id, kButtonX, kButtonY);
    std::this_thread::sleep_for(30ms);
    click_in_window(window->id, kFieldX, kFieldY);
    type_text(typed, 20ms);
    std::this_thread::sleep_for(300ms);
    click_in_window(window->id, kDoneX, kDoneY);
    const std::string marker = "REPORT run ";
    std::size_t at = std::string::npos;
    // Polls up to 600 times 50 ms, about 30 s. The newline is required too, as the output may be
    // read while the line is only partly written.
    for (int wait = 0; wait < 600; ++wait) {
      at = probe.out().find(marker, seen);
      if (at != std::string::npos && probe.out().find('\n', at) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    if (at == std::string::npos) {
      std::printf("run %d: no report\n", run);
      continue;
    }
    const std::size_t end = probe.out().find('\n', at);
    const std::string line = probe.out().substr(at, end - at);
    seen = end;
    // The page puts value first in its JSON, and the closing quote makes the match exact: for
    // "next 007", both "next 07" and "next 0077" count as lost.
    const bool whole = line.find(std::string("{\"value\":\"") + typed + "\"") != std::string::npos;
    if (!whole) ++lost;
    if (!whole || run <= 3 || run % 50 == 0) std::printf("run %d %s: %s\n", run, whole ? "whole" : "LOST", line.c_str());
    std::fflush(stdout);
  }
  std::printf("stamps: %d runs, %d with keys lost (busy %d, page busy %d ms on the button's click)\n", runs, lost,
              busy, busy_on_click);
  const std::string log = probe.out();
  std::size_t forced = 0;
  for (std::size_t at = log.find("Held input released without"); at != std::string::npos;
       at = log.find("Held input released without", at + 1))
    ++forced;
  std::size_t unreported = 0;
  for (std::size_t at = log.find("never reached the page"); at != std::string::npos;
       at = log.find("never reached the page", at + 1))
    ++unreported;
  std::printf("log: %zu held input released without, %zu button events never reported\n", forced, unreported);
  return 0;
}

std::string head_of(const std::filesystem::path& repo) { return git_in(repo, {"rev-parse", "HEAD"}); }

std::string subject_of(int run) {
  // 60 characters, as the summary the user had typed.
  std::string subject = "Subject " + std::to_string(run) + " typed before Commit was clicked, then";
  // Pads with dots to exactly 60: run 5 gives 47 characters and 13 dots. The run number makes each
  // subject different, and even one dropped dot shows in the comparison.
  subject.resize(60, '.');
  return subject;
}

// Each pass commits the subject typed in the pass before and types the next one right behind the
// Commit click. It works in the given repository itself, adding one commit per pass. Returns 2 as
// soon as a click brings no commit.
int app(int runs, int busy, const std::filesystem::path& repo) {
  TempFolder folder;
  int changes = 0;
  // The counter gives the file new content each time; with the same content git would have nothing
  // to commit.
  auto stage = [&] {
    write_file(repo / "letters-probe.txt", std::to_string(++changes) + "\n");
    git_in(repo, {"add", "letters-probe.txt"});
  };
  stage();
  TolvWindow window(TOLV_APP_BIN, folder.path(), repo);
  const unsigned long id = window.id();
  std::optional<BusyProcesses> spinning;
  if (busy > 0) spinning.emplace(busy);
  wait_until_steady(id, 1500ms, 120s);
  click_in_window(id, kSummaryX, kSummaryY);
  type_text(subject_of(0), 20ms);
  std::this_thread::sleep_for(150ms);
  int lost = 0, checked = 0, missed = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string before = head_of(repo);
    click_in_window(id, kCommitX, kCommitY);
    std::this_thread::sleep_for(30ms);
    click_in_window(id, kSummaryX, kSummaryY);
    type_text(subject_of(run + 1), 20ms);
    bool made = false;
    // Waits about 60 s at most for HEAD to move, 1200 polls 50 ms apart plus git's own time.
    for (int wait = 0; wait < 1200 && !made; ++wait) {
      made = head_of(repo) != before;
      if (!made) std::this_thread::sleep_for(50ms);
    }
    if (!made) {
      // The Commit click found nothing staged yet: the form is as typed; try again.
      ++missed;
      std::printf("run %d: no commit\n", run);
      std::fflush(stdout);
      return 2;
    }
    const std::string subject = git_in(repo, {"log", "-1", "--format=%s"});
    // Subject 0 was typed before any Commit click, so it says nothing about keys that follow one
    // and is not counted. With 300 runs, 299 are checked.
    if (run > 0) {
      ++checked;
      if (subject != subject_of(run)) {
        ++lost;
        std::printf("run %d LOST: committed \"%s\", typed \"%s\"\n", run, subject.c_str(), subject_of(run).c_str());
      }
    }
    if (run % 25 == 0) std::printf("run %d: %d checked, %d lost\n", run, checked, lost);
    std::fflush(stdout);
    // The window settles after the commit before the next change is staged, then again so that it
    // can take up that change before Commit is clicked.
    wait_until_steady(id, 1s, 120s);
    stage();
    wait_until_steady(id, 1s, 120s);
  }
  std::printf("app: %d runs checked, %d with keys lost, %d Commit clicks without a commit (busy %d)\n", checked, lost,
              missed, busy);
  const std::string log = window.process().out();
  std::size_t unreported = 0;
  for (std::size_t at = log.find("never reached the page"); at != std::string::npos;
       at = log.find("never reached the page", at + 1))
    ++unreported;
  std::printf("log: %zu button events never reported\n", unreported);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tolv_window_letters_probe stamps|app [--runs N] [--busy N] [--page-busy MS] [--repo PATH]\n";
    return 2;
  }
  const std::string mode = argv[1];
  int runs = 100, busy = 16, page_busy = 0;
  std::filesystem::path repo;
  // Options are read in pairs; a last option without a value and unknown names are ignored. atoi
  // turns text that is no number into 0, so such a --runs does no runs.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    else if (option == "--busy") busy = std::atoi(argv[i + 1]);
    else if (option == "--page-busy") page_busy = std::atoi(argv[i + 1]);
    else if (option == "--repo") repo = argv[i + 1];
  }
  // --page-busy matters only to stamps, and --repo only to app, which does not start without it.
  if (mode == "stamps") return stamps(runs, busy, page_busy);
  if (mode == "app" && !repo.empty()) return app(runs, busy, repo);
  std::cerr << "unknown mode or no --repo\n";
  return 2;
}
