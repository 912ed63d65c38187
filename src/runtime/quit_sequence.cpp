#include "runtime/quit_sequence.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include "app_state/app_state.h"
#include "concurrency/blocking_pool.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/child_sessions.h"
#include "runtime/shutdown.h"

namespace tolv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::shared_ptr<git::WritesInFlight> writes_of(AppState& state) { return state.git_state->read()->writes; }

bool is_git_run(const platform::ChildSession& child) {
  if (child.args.empty()) return false;
  const std::string& program = child.args.front();
  return program == "git" || (program.size() > 4 && program.ends_with("/git"));
}

// "git commit in /repo" from "git -C /repo commit ...": the first word after git's own options.
std::string describe_git_run(const std::vector<std::string>& args) {
  std::string folder;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    if ((args[i] == "-C" || args[i] == "-c") && i + 1 < args.size()) {
      if (args[i] == "-C") folder = args[i + 1];
      ++i;
    } else if (!args[i].starts_with("-")) {
      break;
    }
  }
  std::string text = "git";
  if (i < args.size()) text += " " + args[i];
  if (!folder.empty()) text += " in " + folder;
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

Quitting::Quitting(AppState& state, QuitBounds bounds) : state_(state), bounds_(bounds), began_(Clock::now()) {
  auto git = state_.git_state->read();
  git->writes->close();
  git->stop_network_operations();
}

bool Quitting::writes_finished_within(milliseconds limit) {
  const std::shared_ptr<git::WritesInFlight> writes = writes_of(state_);
  const Clock::time_point until = Clock::now() + limit;
  for (;;) {
    Clock::time_point next = until;
    if (auto due = git_stop_due()) next = std::min(next, *due);
    const auto left = std::max(std::chrono::ceil<milliseconds>(next - Clock::now()), milliseconds(0));
    if (writes->wait_finished_for(left)) {
      if (!stopped_groups_left()) return true;
      // The writes are over but something of a stopped git run is left (a hook that ignores
      // SIGINT goes on after git has ended): it gets its SIGKILL in time.
      std::this_thread::sleep_until(next);
    }
    const Clock::time_point now = Clock::now();
    if (auto due = git_stop_due(); due && now >= *due) interrupt_git_runs(interrupted_ ? SIGKILL : SIGINT);
    if (now >= until) return false;
  }
}

void Quitting::wait_for_writes() {
  while (!writes_finished_within(milliseconds(1000))) {
  }
}

void Quitting::stop_now() {
  if (!interrupted_) interrupt_git_runs(SIGINT);
  const Clock::time_point until = *interrupted_ + bounds_.kill_after;
  while (Clock::now() < until) {
    const auto children = platform::child_sessions();
    if (!stopped_groups_left() && std::none_of(children.begin(), children.end(), is_git_run)) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (!killed_) interrupt_git_runs(SIGKILL);
}

std::optional<Clock::time_point> Quitting::git_stop_due() const {
  if (killed_) return std::nullopt;
  if (interrupted_) return *interrupted_ + bounds_.kill_after;
  return began_ + bounds_.interrupt_after;
}

bool Quitting::stopped_groups_left() const {
  if (killed_) return false;
  return std::any_of(stopped_groups_.begin(), stopped_groups_.end(),
                     [](int group) { return platform::process_group_alive(group); });
}

void Quitting::interrupt_git_runs(int signal) {
  std::vector<std::string> stopped;
  if (signal == SIGKILL) {
    // The groups sent SIGINT before, whether or not their git has ended: what is left of them
    // (a hook that ignored it) ends now. A group keeps its id while anything is in it.
    for (const int group : stopped_groups_) platform::signal_process_group(group, SIGKILL);
  }
  for (const auto& child : platform::child_sessions()) {
    if (!is_git_run(child)) continue;
    platform::signal_process_group(child.pid, signal);
    if (signal != SIGKILL) stopped_groups_.push_back(child.pid);
    stopped.push_back(describe_git_run(child.args));
  }
  if (signal == SIGKILL) {
    killed_ = true;
  } else {
    interrupted_ = Clock::now();
  }
  if (!stopped.empty()) {
    log::warn(kDesktopLogTarget, "Quitting stops what git still runs ({}): {}",
              signal == SIGKILL ? "SIGKILL" : "SIGINT", joined(stopped));
  }
}

std::vector<std::string> Quitting::under_way() const {
  std::vector<std::string> lines;
  for (const auto& folder : writes_of(state_)->folders()) lines.push_back("Writing " + folder.string());
  for (const auto& child : platform::child_sessions()) {
    if (is_git_run(child)) lines.push_back(describe_git_run(child.args));
  }
  return lines;
}

bool run_quit_sequence(AppState& state, BlockingPool& pool, const QuitSteps& steps, QuitBounds bounds) {
  {
    Quitting quitting(state, bounds);
    if (!quitting.writes_finished_within(milliseconds(0))) {
      log::info(kDesktopLogTarget, "Finishing the changes under way before quitting: {}", joined(quitting.under_way()));
      if (steps.wait_for_writes) {
        steps.wait_for_writes(quitting);
      } else {
        quitting.wait_for_writes();
      }
    }
  }
  if (steps.stop_services) {
    steps.stop_services();
  } else {
    shutdown_on_exit(state);
  }
  return pool.wait_idle_for(kCommandsGraceAtExit);
}

}  // namespace tolv
