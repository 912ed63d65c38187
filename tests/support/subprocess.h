#pragma once
// A child process for end-to-end tests: pipes on all three streams, line reads with a time limit.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolv::testing {

class Subprocess {
 public:
  // `env` entries are added to (or, with an empty optional, removed from) the test's environment.
  Subprocess(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }

  // Writing and closing standard input may happen on different threads (a test closing the
  // input at a moment another thread watches for): both hold `stdin_lock_`.
  void write(const std::string& text);
  void close_stdin();

  // The next line of standard output without its line end, or nullopt at the end or on time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits for the exit; the exit status, or nullopt when it did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Everything left on standard output / error (call after wait).
  std::string read_all_stdout();
  std::string read_all_stderr();

 private:
  pid_t pid_ = -1;
  std::mutex stdin_lock_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_buffer_;
  std::optional<int> status_;
};

// The test's environment with `changes` applied (an empty optional removes a name), as NAME=VALUE texts.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes);
// Null-terminated pointers into `texts`, as execve wants them.
std::vector<char*> exec_pointers(std::vector<std::string>& texts);

// Runs to the end with the given input; returns {status, stdout, stderr}.
struct RunResult {
  std::optional<int> status;
  std::string out;
  std::string err;
};
RunResult run_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tolv::testing
