/*
 * Runs a child program with its three standard streams on pipes and puts time limits on reading
 * from it and waiting for it. The constructor forks; read_line and read_all_stdout share
 * stdout_buffer_, so text read past one line is kept for the next call. wait records the exit in
 * status_, which tells the destructor whether there is still a child to kill and reap. run_process
 * strings these together, with a second thread feeding the input.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolv::testing {
namespace {

// Ends at end of file, on an error or after 2 seconds without output, so a silent grandchild that
// still holds the pipe cannot stall the test.
std::string drain(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 2000) <= 0) break;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // Split at the first '=', since a value may hold more: "A=b=c" is the name A with the value
    // b=c.
    auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) values[name] = *value;
    else values.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

// The pointers hold only while `texts` lives and is not changed.
std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Subprocess::Subprocess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other children, where a stray copy would hold back end
  // of file; dup2 below leaves it off on 0, 1 and 2.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // The allocating is done before the fork: in the child of a threaded process, a heap lock held
  // by another thread would never be released.
  auto environment = child_environment(env);
  auto env_pointers = exec_pointers(environment);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = exec_pointers(argv_text);

  pid_ = fork();
  if (pid_ == 0) {
    // The program starts as from a terminal, even when the tests run as a background job (which
    // starts with SIGINT ignored) or under nohup: Ctrl-C and a hang-up reach it.
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(program.c_str(), argv.data(), env_pointers.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  // A write to a child that has gone then fails with EPIPE, which ends write(), instead of killing
  // the test.
  signal(SIGPIPE, SIG_IGN);
}

Subprocess::~Subprocess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Subprocess::write(const std::string& text) {
  std::lock_guard lock(stdin_lock_);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(stdin_fd_, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

void Subprocess::close_stdin() {
  std::lock_guard lock(stdin_lock_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer comes before the clock, so a line already read is returned even with no time
    // left. Text without a line end stays buffered for read_all_stdout.
    auto newline = stdout_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd poll_fd{stdout_fd_, POLLIN, 0};
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t count = ::read(stdout_fd_, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    stdout_buffer_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A signal is reported the shell's way: SIGKILL, number 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The child is reaped now; a set status_ keeps the destructor from signalling a pid that the
  // system may have given to another process.
  status_ = -1;
  return std::nullopt;
}

std::string Subprocess::read_all_stdout() {
  std::string rest = std::move(stdout_buffer_);
  stdout_buffer_.clear();
  return rest + drain(stdout_fd_);
}

std::string Subprocess::read_all_stderr() { return drain(stderr_fd_); }

RunResult run_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds limit) {
  Subprocess process(program, args, env);
  // On its own thread, as input larger than the pipe blocks until the child reads, while the child
  // may be waiting for its output to be read.
  std::thread feeder([&] {
    process.write(input);
    process.close_stdin();
  });
  // Drain output while waiting so a chatty child cannot block on a full pipe.
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto line = process.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    result.out += *line + "\n";
  }
  feeder.join();
  // At least one second, even with the limit used up, for a child that has closed its output but
  // not yet exited.
  result.status = process.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(std::chrono::seconds(1)))));
  result.out += process.read_all_stdout();
  result.err = process.read_all_stderr();
  return result;
}

}  // namespace tolv::testing
