#pragma once
// The one way this process quits, whatever asked it to: the end of the host's input, SIGTERM,
// SIGINT, SIGHUP, the window closed or the tray's Quit. In order:
//   1. no write of a repository starts any more (one that would is refused), network transfers
//      stop, and a clone under way stops and removes its folder;
//   2. the writes under way finish. Those `git` runs (a commit and its hooks, a rebase of git's)
//      that still run after `interrupt_after`, and any a write starts after that, are stopped as
//      Ctrl-C stops git in a terminal: their process group gets SIGINT, and SIGKILL `kill_after`
//      after its own SIGINT if anything in it is left (a hook that ignores SIGINT goes on after
//      git has ended; quitting waits for that SIGKILL). No git run gets SIGKILL first. git
//      then leaves the repository as its Ctrl-C does (nothing committed, its locks removed). The
//      writes Tolv makes itself end on their own: a special file where one would block is refused
//      before it writes. The window shows what is still under way meanwhile and may quit at once;
//   3. the services stop (shutdown_on_exit);
//   4. the commands still running (a read stuck on a FIFO, say) get kCommandsGraceAtExit.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolv {

struct AppState;
class BlockingPool;

struct QuitBounds {
  std::chrono::milliseconds interrupt_after{5000};
  std::chrono::milliseconds kill_after{2000};
};

// Steps 1 and 2: begins at construction (step 1), then moves on while it is asked (step 2).
class Quitting {
 public:
  explicit Quitting(AppState& state, QuitBounds bounds = {});

  // Waits at most `limit` for the writes under way, stopping the `git` runs whose time is up on
  // the way; true once no write is under way.
  bool writes_finished_within(std::chrono::milliseconds limit);
  // Waits for the writes however long they take (within the bounds above for `git` runs).
  void wait_for_writes();
  // Quitting at once, as the window's notice offers: the `git` runs are stopped as on Ctrl-C now,
  // and given `kill_after` to end; the writes Tolv makes itself are left where they are (one stuck
  // on a FIFO that appeared in the middle of it, say), each logged with the lock files it holds,
  // which its marker records and opening the repository again removes.
  void stop_now();

  // What is still under way, one line each: "Writing <folder>", and for each `git` run
  // "git <command> in <folder>".
  std::vector<std::string> under_way() const;
  // When the `git` runs still running will be stopped: interrupted, then what is left of the
  // interrupted ones killed; none once nothing is left to stop.
  std::optional<std::chrono::steady_clock::time_point> git_stop_due() const;

 private:
  // A git run's process group sent SIGINT, and when; SIGKILL follows `kill_after` later.
  struct StoppedRun {
    int group = 0;
    std::chrono::steady_clock::time_point interrupted;
    bool killed = false;
  };
  // Every git run not stopped yet gets SIGINT; a run a write starts after the others were stopped
  // gets it too, as soon as it is seen, and its own `kill_after`.
  void interrupt_new_git_runs(std::chrono::steady_clock::time_point now);
  // SIGINT for the runs not stopped yet, SIGKILL for those stopped `kill_after` ago.
  void stop_git_runs_due(std::chrono::steady_clock::time_point now);
  void kill_group(StoppedRun& stopped);
  // Logs each write still under way with the lock files it holds.
  void log_writes_left() const;
  bool stopped_groups_left() const;
  AppState& state_;
  QuitBounds bounds_;
  std::chrono::steady_clock::time_point began_;
  std::optional<std::chrono::steady_clock::time_point> interrupted_;  // when git runs began to be stopped
  std::vector<StoppedRun> stopped_;
};

// How many times quitting was asked, in any of its ways (a quit signal, the host's input ended).
// The first ask begins the sequence; one more while it waits for the writes quits at once, as the
// window's "Quit now" does, so that a write that never ends does not hold the process for good.
class QuitAsks {
 public:
  // Counts an ask; true for the first.
  bool ask() { return count_.fetch_add(1) == 0; }
  // An ask that counts only as the first one (the host's input ended: after a signal, its sender
  // going away is no second ask); true when it is the first.
  bool ask_if_first() {
    int none = 0;
    return count_.compare_exchange_strong(none, 1);
  }
  bool asked_again() const { return count_.load() > 1; }

 private:
  std::atomic<int> count_{0};
};

// Step 2 where there is no window: waits for the writes, or quits at once (Quitting::stop_now) as
// soon as quitting has been asked again.
void wait_for_writes_unless_asked_again(Quitting& quitting, const QuitAsks& asks);

struct QuitSteps {
  // Shows step 2 and returns when it is over, or earlier when the user chose to quit at once
  // (after Quitting::stop_now). Default: Quitting::wait_for_writes, logged.
  std::function<void(Quitting&)> wait_for_writes;
  // Step 3 (default: shutdown_on_exit); the window ends its page's events first.
  std::function<void()> stop_services;
};

// Runs the quit sequence. True when every command has ended and the process may end as usual;
// false when some still run after kCommandsGraceAtExit: the caller then ends the process at once
// (end_process_now), without joining their threads.
bool run_quit_sequence(AppState& state, BlockingPool& pool, const QuitSteps& steps = {}, QuitBounds bounds = {});

}  // namespace tolv
