#pragma once
// Starts programs. No shell: the arguments reach the program as given. Every child runs in a new
// session (and so in a process group of its own, whose id is its process id): it has no
// controlling terminal, cannot stop to prompt on one, and can be ended with everything it started.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "util/result.h"

namespace tolv::platform {

struct ProcessSpec {
  std::string program;  // looked up on PATH when it holds no "/"
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> env;      // the child's whole environment, "NAME=value" entries
  std::optional<std::string> input;  // written to standard input, then closed; else the null device
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// Blocks until the process has exited and both streams are read to their end. A process a signal
// ended (Ctrl-C, quitting) may leave others of its group running a moment longer (a hook that
// ignored the signal, until its SIGKILL): then this returns once its group is empty, or after
// kGroupEndWait, so that what the caller does next (undoing what the process began) meets none of
// them. Fails with the error number when the process cannot be started.
inline constexpr std::chrono::seconds kGroupEndWait{10};
Result<ProcessOutput, int> run_process(const ProcessSpec& spec);

// A running child whose standard output and standard error are pipes; its standard input is the
// null device (`spec.input` is not used). Dropping it unreaped kills its group and reaps it.
class ChildProcess {
 public:
  ChildProcess(int pid, UniqueFd out, UniqueFd err, UniqueFd in = {})
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  // The write end of the input pipe (start_piped_child only) and the read ends of the output pipes.
  UniqueFd take_stdin() { return std::move(in_); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }

  // The exit code once the child has ended (128 + the signal number when a signal ended it),
  // none while it runs. The child stays unreaped, so its id cannot be reused by another process
  // until wait(). Fails with the error number.
  Result<std::optional<int>, int> try_wait();
  // Blocks until the child has ended, reaps it and answers its exit code.
  Result<int, int> wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
};

// Starts the program with its outputs on pipes. Fails with the error number.
Result<ChildProcess, int> start_child(const ProcessSpec& spec);

// Starts the program with its standard input and output on pipes and its standard error shared
// with this process. Fails with the error number.
Result<ChildProcess, int> start_piped_child(const ProcessSpec& spec);

// Writes all of `data` to a pipe, waiting at most until `deadline` for room. A reader that has gone
// away is the error EPIPE, not a signal. Fails with the error number (ETIMEDOUT at the deadline).
Status<int> write_to_pipe(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

// Ends the child and everything in its process group with SIGKILL; a child already reaped is
// left alone. Never fails.
void kill_process_tree(const ChildProcess& child);

// Starts the program and lets go of it: its standard streams are the null device and a thread of
// its own reaps it when it ends. Fails with the error number.
Status<int> spawn_detached(const ProcessSpec& spec);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Removes every entry named `name`.
void remove_env(std::vector<std::string>& env, std::string_view name);
// Replaces or adds the entry `name`.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value);

}  // namespace tolv::platform
