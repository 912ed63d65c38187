/*
 * Starts a shell, drains its two output pipes on separate threads and polls for its exit. Draining
 * during the wait matters: a child that fills a pipe nobody reads would block and never exit.
 * After exit the readers get a short grace period to reach the end of their pipes, and then their
 * captures become text. On a timeout the group is killed and whatever has been captured by then is
 * returned.
 */
#include "files/shell_command.h"

#include <future>
#include <optional>
#include <thread>

#include "platform/output_capture.h"
#include "platform/process.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"

namespace tolv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A command's exit, or the passing of its time limit, may be noticed about this much late.
constexpr auto kPollInterval = 50ms;
constexpr auto kDrainAllowance = 500ms;
constexpr auto kDrainPoll = 10ms;

// One reader thread and its capture. A reader that has not finished is never waited for: it is
// left to end on its own when its pipe closes.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) = default;
  PipeReader& operator=(PipeReader&&) = default;
  ~PipeReader() {
    // Destroying a joinable std::thread would terminate the program.
    if (thread_.joinable()) thread_.detach();
  }

  // Throws std::system_error when the thread cannot be started.
  static PipeReader start(platform::UniqueFd pipe) {
    PipeReader reader;
    // The packaged task carries an exception from the body into the future; escaping a bare
    // thread, it would terminate the program.
    std::packaged_task<void()> task(
        [capture = reader.capture_, fd = std::make_shared<platform::UniqueFd>(std::move(pipe))]() mutable {
          platform::capture_pipe(capture, std::move(*fd));
        });
    reader.outcome_ = task.get_future();
    reader.thread_ = std::thread(std::move(task));
    return reader;
  }

  bool finished() const { return capture_->lock()->finished; }
  const platform::SharedCapture& capture() const { return capture_; }

  // Joins a finished reader; false when its body ended with an exception.
  bool join() {
    thread_.join();
    try {
      // get() rethrows what the body threw and may be called once, so join() is for a single call.
      outcome_.get();
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  platform::SharedCapture capture_ = std::make_shared<Mutex<platform::OutputCapture>>();
  std::thread thread_;
  std::future<void> outcome_;
};

struct Collected {
  std::string bytes;
  bool truncated = false;
  bool still_running = false;
};

Result<Collected> collect(PipeReader& reader, const char* stream) {
  // Read once and reused below, so the decision to join and the still_running note agree even if
  // the reader finishes in between.
  bool finished = reader.finished();
  if (finished && !reader.join()) {
    return fail(std::string("Failed to collect command ") + stream + ": reader thread panicked");
  }
  // The lock is needed because a reader that was not joined may still be appending.
  auto capture = reader.capture()->lock();
  if (capture->error) return fail(std::string("Failed to collect command ") + stream + ": " + *capture->error);
  return Collected{capture->bytes, capture->truncated, !finished};
}

std::string finished_text(const Collected& collected, const std::string& stream) {
  std::string text = lossy_utf8(collected.bytes);
  if (collected.truncated) text += "\n[" + stream + " truncated after 4 MiB]";
  if (collected.still_running) text += "\n[" + stream + " capture ended while a child process still held the pipe]";
  return text;
}

// What a stream captured before the time limit, with the notes that say so.
std::string timed_out_text(const PipeReader& reader, bool line_break_after) {
  std::string bytes;
  bool truncated = false;
  {
    // The lock covers just the copy; the text conversion happens after it is released.
    auto capture = reader.capture()->lock();
    bytes = capture->bytes;
    truncated = capture->truncated;
  }
  std::string text = lossy_utf8(bytes);
  if (truncated) text += "\n[output truncated after 4 MiB]";
  // An empty capture gets no note, so a silent command's standard output stays empty.
  if (truncated || !bytes.empty()) {
    text += "\n[partial output captured before timeout]";
    // Puts the timeout sentence, which the caller appends, on a line of its own.
    if (line_break_after) text += "\n";
  }
  return text;
}

Result<CommandOutput> wait_failed(platform::ChildProcess& child, int error_number) {
  // Killing comes before the wait, which could otherwise block on a command that is still running.
  platform::kill_process_tree(child);
  (void)child.wait();
  return fail("Failed to wait on command: " + os_error_text(error_number));
}

}  // namespace

Json to_json_value(const CommandOutput& output) {
  return Json{{"stdout", output.stdout_text}, {"stderr", output.stderr_text}, {"code", output.code}, {"cwd", output.cwd}};
}

Result<CommandOutput> run_shell_command(const std::string& command, const std::string& cwd,
                                        const ShellLimits& limits) {
  // The command is one argument after "-c", so the shell does the splitting and quoting.
  platform::ProcessSpec spec{"/bin/sh", {"-c", command}, std::filesystem::path(cwd), platform::current_environment(),
                             std::nullopt};
  auto started = platform::start_child(spec);
  if (!started) return fail("Failed to spawn command: " + os_error_text(started.error()));
  platform::ChildProcess& child = started.value();

  // Declared outside the try so they outlive it. If the second reader fails to start, the first is
  // detached when this function returns.
  PipeReader out_reader;
  PipeReader err_reader;
  try {
    out_reader = PipeReader::start(child.take_stdout());
    err_reader = PipeReader::start(child.take_stderr());
  } catch (const std::system_error& error) {
    platform::kill_process_tree(child);
    (void)child.wait();
    return fail(std::string("Failed to start command output reader: ") + error.what());
  }
  // The time limit runs from here, once both readers are started.
  const auto start = Clock::now();

  std::optional<int> exit_code;
  for (;;) {
    auto state = child.try_wait();
    if (!state) return wait_failed(child, state.error());
    if (state.value()) {
      exit_code = *state.value();
      break;
    }
    if (Clock::now() - start > limits.time_limit) {
      platform::kill_process_tree(child);
      (void)child.wait();
      // The readers are not waited for, so bytes still in a pipe at this moment may be absent.
      std::string stdout_text = timed_out_text(out_reader, false);
      std::string stderr_text = timed_out_text(err_reader, true);
      stderr_text += "[command timed out after " + std::to_string(limits.time_limit.count()) + "s and was killed]";
      return CommandOutput{std::move(stdout_text), std::move(stderr_text), -1, cwd};
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // The shell can exit while a background child, as in "sleep 60 &", keeps the pipes open; without
  // a deadline this wait would last as long as that child.
  const auto drain_deadline = Clock::now() + kDrainAllowance;
  while (!(out_reader.finished() && err_reader.finished())) {
    if (Clock::now() >= drain_deadline) {
      platform::kill_process_tree(child);  // a descendant still holds a pipe open
      break;
    }
    std::this_thread::sleep_for(kDrainPoll);
  }
  (void)child.wait();

  // If both streams failed, the standard output error is the one reported.
  auto out = collect(out_reader, "stdout");
  if (!out) return fail(out.error());
  auto err = collect(err_reader, "stderr");
  if (!err) return fail(err.error());
  // The polling loop is left by break only after exit_code is set, so the dereference has a value.
  return CommandOutput{finished_text(out.value(), "stdout"), finished_text(err.value(), "stderr"), *exit_code, cwd};
}

}  // namespace tolv
