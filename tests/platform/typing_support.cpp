/*
 * Builds a page that is slow to handle keys and mouse moves, serves it through the shell probe and
 * finds its window once it is ready. The delays given to SlowPage are written into the script as
 * constants, and the script talks back through the probe's "report" command, whose lines the tests
 * read from the probe's output.
 */
#include "platform/typing_support.h"

#include <string>

#include "support/git_fixture.h"

namespace tolv::testing {
namespace {

// The places are fixed so that the click points in the header hit them: 300,112 lies in the field
// and 120,152 in the button.
constexpr const char* kSlowPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<input id="field" style="position:absolute;left:100px;top:100px;width:400px;height:24px">
<button id="ok" style="position:absolute;left:100px;top:140px;width:60px;height:24px">OK</button>
<script src="slow.js"></script></body></html>
)html";

// The handlers spin instead of using a timer, because a timer would leave the page free to take
// the next event. "ready" is reported last, after the listeners are added, and the window closes
// whether or not the click report succeeds.
std::string slow_script(std::chrono::milliseconds per_key, std::chrono::milliseconds per_move) {
  return "const perKey = " + std::to_string(per_key.count()) + ", perMove = " + std::to_string(per_move.count()) +
         ";\n" + R"js(
const keys = [];
const busy = (ms) => {
  const until = performance.now() + ms;
  while (performance.now() < until) {}
};
window.addEventListener("keydown", (event) => {
  keys.push(event.key);
  busy(perKey);
});
if (perMove > 0) window.addEventListener("mousemove", () => busy(perMove));
document.getElementById("ok").addEventListener("click", () => {
  const line = "click " + JSON.stringify({ value: document.getElementById("field").value, keys });
  window.__TOLV__.invoke("report", { line }).finally(() => window.__TOLV__.window.close());
});
window.__TOLV__.invoke("report", { line: "ready" });
)js";
}

// Writes the page into `folder`/page and starts the probe on it, its page data under `folder`/data.
DesktopProcess start_slow_page(const std::filesystem::path& folder, const std::filesystem::path& output,
                               std::chrono::milliseconds per_key, std::chrono::milliseconds per_move) {
  // Both files must be there before the probe starts, as it builds its asset table from the folder
  // at launch.
  write_file(folder / "page" / "index.html", kSlowPage);
  write_file(folder / "page" / "slow.js", slow_script(per_key, per_move));
  return DesktopProcess(
      TOLV_SHELL_PROBE_BIN, {(folder / "page").string()},
      app_window_environment(folder / "data", {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}), output);
}

}  // namespace

// The probe is declared after both folders, so they exist before it starts and are removed only
// after it is destroyed.
SlowPage::SlowPage(std::chrono::milliseconds per_key, std::chrono::milliseconds per_move)
    : probe(start_slow_page(folder.path(), output.path(), per_key, per_move)) {}

std::optional<unsigned long> slow_page_window(const DesktopProcess& probe) {
  using namespace std::chrono_literals;
  auto window = wait_for_window("Tolv - Git Client", probe.pid(), 60s);
  if (!window || !probe.wait_for_output("REPORT ready", 60s)) return std::nullopt;
  if (!wait_until_steady(window->id, 1s, 60s)) return std::nullopt;
  return window->id;
}

}  // namespace tolv::testing
