#include "runtime/quit_sequence.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include "app_state/app_state.h"
#include "concurrency/blocking_pool.h"
#include "git/core/filter_driver_run.h"
#include "git/core/write_marker.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/child_sessions.h"
#include "runtime/shutdown.h"

namespace tolv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often, once git runs are being stopped, quitting looks for one a write has started since.
constexpr milliseconds kNewGitRunLook{50};

std::shared_ptr<git::WritesInFlight> writes_of(AppState& state) { return state.git_state->read()->writes; }

// git, or a filter driver of a write's (run as git runs it, so stopped as git's would be).
bool is_git_run(const platform::ChildSession& child) {
  if (child.args.empty()) return false;
  if (git::is_filter_driver_run(child.args)) return true;
  const std::string& program = child.args.front();
  return program == "git" || (program.size() > 4 && program.ends_with("/git"));
}

// "git commit in /repo" from "git -C /repo commit ...": the first word after git's own options.
std::string describe_git_run(const std::vector<std::string>& args) {
  if (git::is_filter_driver_run(args)) return "the filter driver " + args[2];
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
    const Clock::time_point now = Clock::now();
    if (interrupted_ || now >= began_ + bounds_.interrupt_after) stop_git_runs_due(now);
    // Once git runs are being stopped, one a write starts later is stopped as soon as it is seen.
    const Clock::time_point next =
        std::min(until, interrupted_ ? now + kNewGitRunLook : began_ + bounds_.interrupt_after);
    const auto left = std::max(std::chrono::ceil<milliseconds>(next - now), milliseconds(0));
    if (writes->wait_finished_for(left)) {
      if (!stopped_groups_left()) return true;
      // The writes are over but something of a stopped git run is left (a hook that ignores
      // SIGINT goes on after git has ended): it gets its SIGKILL in time.
      std::this_thread::sleep_until(next);
    }
    if (Clock::now() >= until) return false;
  }
}

void Quitting::wait_for_writes() {
  while (!writes_finished_within(milliseconds(1000))) {
  }
}

void Quitting::stop_now() {
  const Clock::time_point until = Clock::now() + bounds_.kill_after;
  bool git_runs_left = true;
  while (git_runs_left && Clock::now() < until) {
    interrupt_new_git_runs(Clock::now());
    const auto children = platform::child_sessions();
    git_runs_left = stopped_groups_left() || std::any_of(children.begin(), children.end(), is_git_run);
    if (git_runs_left) std::this_thread::sleep_for(milliseconds(20));
  }
  // Quitting at once: what is left of every stopped run ends now.
  if (git_runs_left) {
    for (auto& stopped : stopped_) kill_group(stopped);
  }
  log_writes_left();
}

void Quitting::log_writes_left() const {
  for (const auto& folder : writes_of(state_)->folders()) {
    std::vector<std::string> locks;
    for (const auto& lock : git::lock_files_held_open(folder)) locks.push_back(lock.string());
    log::warn(kDesktopLogTarget,
              "Quitting now leaves the write of {} unfinished with its lock files, which opening the repository again "
              "removes: {}",
              folder.string(), locks.empty() ? std::string("none") : joined(locks));
  }
}

void wait_for_writes_unless_asked_again(Quitting& quitting, const QuitAsks& asks) {
  while (!quitting.writes_finished_within(kNewGitRunLook)) {
    if (asks.asked_again()) {
      log::warn(kDesktopLogTarget, "Quitting asked again: quitting now");
      quitting.stop_now();
      return;
    }
  }
}

std::optional<Clock::time_point> Quitting::git_stop_due() const {
  if (!interrupted_) return began_ + bounds_.interrupt_after;
  std::optional<Clock::time_point> due;
  for (const auto& stopped : stopped_) {
    if (stopped.killed || !platform::process_group_alive(stopped.group)) continue;
    const Clock::time_point kill_at = stopped.interrupted + bounds_.kill_after;
    if (!due || kill_at < *due) due = kill_at;
  }
  return due;
}

bool Quitting::stopped_groups_left() const {
  return std::any_of(stopped_.begin(), stopped_.end(), [](const StoppedRun& stopped) {
    return !stopped.killed && platform::process_group_alive(stopped.group);
  });
}

void Quitting::stop_git_runs_due(Clock::time_point now) {
  interrupt_new_git_runs(now);
  for (auto& stopped : stopped_) {
    if (!stopped.killed && now >= stopped.interrupted + bounds_.kill_after) kill_group(stopped);
  }
}

void Quitting::interrupt_new_git_runs(Clock::time_point now) {
  if (!interrupted_) interrupted_ = now;
  std::vector<std::string> stopped;
  for (const auto& child : platform::child_sessions()) {
    if (!is_git_run(child)) continue;
    const bool seen = std::any_of(stopped_.begin(), stopped_.end(),
                                  [&](const StoppedRun& run) { return run.group == child.pid; });
    if (seen) continue;
    platform::signal_process_group(child.pid, SIGINT);
    stopped_.push_back(StoppedRun{child.pid, now, false});
    stopped.push_back(describe_git_run(child.args));
  }
  if (!stopped.empty()) log::warn(kDesktopLogTarget, "Quitting stops what git still runs (SIGINT): {}", joined(stopped));
}

void Quitting::kill_group(StoppedRun& stopped) {
  if (stopped.killed) return;
  stopped.killed = true;
  // A group keeps its id while anything is in it: what is left of it (a hook that ignored SIGINT)
  // ends now.
  if (platform::process_group_alive(stopped.group)) {
    platform::signal_process_group(stopped.group, SIGKILL);
    log::warn(kDesktopLogTarget, "Quitting ends what is left of a stopped git run (SIGKILL): process group {}",
              stopped.group);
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
