/*
 * Starts programs through posix_spawn and moves bytes through their pipes, reporting failures as
 * errno values. run_process does the whole round: pipes, spawn, exchange of data, then reaping.
 * start_child and start_piped_child instead return a ChildProcess that owns the pid and this
 * side's pipe ends, while spawn_detached leaves the reaping to a thread. They share spawn_program,
 * which makes the child the leader of its own process group, and killing or awaiting a whole tree
 * by negative pid depends on that.
 */
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "util/os_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

extern char** environ;

namespace tolv::platform {
namespace {

using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of other children; a stray copy of a write end would
  // keep the reader from ever seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Blocks SIGPIPE for this thread while writing to a child that may already be gone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &previous_);
  }
  ~SigpipeBlock() {
    timespec zero{0, 0};
    // A SIGPIPE raised by a failed write is still pending here; it is consumed before the old mask
    // returns, or it would be delivered then.
    while (sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_set_;
  sigset_t previous_;
};

// The pointers lead into `items`, which must stay alive and unchanged while they are used; the
// closing null ends the list for the C interface.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (auto& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds the input and drains both outputs until all three streams are closed.
void exchange(Fd& input, std::string_view data, Fd& out, Fd& err, ProcessOutput& output) {
  SigpipeBlock sigpipe;
  std::size_t written = 0;
  // A blocking write could wait for a child that is itself stuck on a full output pipe, and
  // neither would move again.
  if (input.get() >= 0) ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
  // With nothing to write, closing at once lets the child read the end of its input.
  if (input.get() >= 0 && data.empty()) input.reset();
  char buffer[16384];
  while (out.get() >= 0 || err.get() >= 0 || input.get() >= 0) {
    // poll skips negative descriptors and clears their revents, so closed streams can keep their
    // places in the array.
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {input.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included: read then returns what is left, and at last
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& stream = i == 0 ? out : err;
      ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        stream.reset();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(input.get(), data.data() + written, data.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A full pipe or an interruption waits for the next poll. Other errors, such as EPIPE from a
      // child that stopped reading, drop the rest of the input without failing the run.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == data.size()) input.reset();
    }
  }
}

// Descriptors that become the child's standard streams; -1 is the null device, kInherit keeps
// this process's stream.
constexpr int kInherit = -2;
struct ChildStdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// The C interface reads every text only up to a NUL: a program, argument, variable or folder
// holding one would run something other than what was asked.
bool spec_holds_nul(const ProcessSpec& spec) {
  auto any_nul = [](const std::vector<std::string>& items) { return std::ranges::any_of(items, holds_nul); };
  return holds_nul(spec.program) || any_nul(spec.args) || any_nul(spec.env) ||
         (spec.cwd && holds_nul(spec.cwd->native()));
}

Result<pid_t, int> spawn_program(const ProcessSpec& spec, const ChildStdio& stdio) {
  if (spec_holds_nul(spec)) return fail(EINVAL);
  SpawnActions actions;
  auto connect = [&](int fd, int target, int null_mode) {
    if (fd >= 0) {
      // The duplicate does not inherit close-on-exec, so it survives into the program while the
      // pipe's original descriptor closes.
      posix_spawn_file_actions_adddup2(actions.get(), fd, target);
    } else if (fd != kInherit) {
      posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", null_mode, 0);
    }
  };
  connect(stdio.in, STDIN_FILENO, O_RDONLY);
  connect(stdio.out, STDOUT_FILENO, O_WRONLY);
  connect(stdio.err, STDERR_FILENO, O_WRONLY);
  // Runs in the child before the program is loaded, so a relative program path with a slash is
  // resolved from this folder.
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd->c_str());

  SpawnAttributes attributes;
  // Blocked and ignored signals pass through exec, so the child gets an empty mask and SIGPIPE's
  // default action whatever this process has set.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  // SETSID gives the child a new session and a group whose id is its pid.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_items{spec.program};
  argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_items = spec.env;
  auto argv = c_strings(argv_items);
  auto envp = c_strings(env_items);

  pid_t pid = -1;
  // A bare name is looked up in this process's PATH, not in the one in spec.env.
  int spawned = spec.program.find('/') == std::string::npos
                    ? ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())
                    : ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  // posix_spawn returns its error number and does not report it through errno.
  if (spawned != 0) return fail(spawned);
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: an end by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<int, int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno);
  }
  return status;
}

// Waits until no process is left in the group `group` (its leader reaped), at most kGroupEndWait.
void wait_for_group_to_end(pid_t group) {
  const auto until = std::chrono::steady_clock::now() + kGroupEndWait;
  // Signal 0 sends nothing and just probes the group. An unreaped leader would still count as a
  // member and hold this up to the limit.
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<ProcessOutput, int> run_process(const ProcessSpec& spec) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  std::optional<Pipe> in_pipe;
  if (spec.input) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    in_pipe = std::move(made.value());
  }

  // Without input the child reads from the null device and sees the end at once.
  ChildStdio stdio{in_pipe ? in_pipe->read.get() : -1, out_pipe->write.get(), err_pipe->write.get()};
  auto pid = spawn_program(spec, stdio);
  if (!pid) return fail(pid.error());

  // While this process held a write end, the outputs would never read as ended and exchange would
  // not return.
  out_pipe->write.reset();
  err_pipe->write.reset();
  Fd input;
  if (in_pipe) {
    in_pipe->read.reset();
    input = std::move(in_pipe->write);
  }

  ProcessOutput output;
  // Comes before the reaping, as a child blocked on a full pipe cannot exit. It lasts until the
  // outputs close, so a grandchild that inherited them prolongs it.
  exchange(input, spec.input.value_or(std::string()), out_pipe->read, err_pipe->read, output);

  auto status = reap(pid.value());
  // An end by signal gives -1 here, with the number in `signal`, unlike the 128 + signal of
  // ChildProcess.
  output.exit_code = status && WIFEXITED(status.value()) ? WEXITSTATUS(status.value()) : -1;
  if (status && WIFSIGNALED(status.value())) {
    output.signal = WTERMSIG(status.value());
    wait_for_group_to_end(pid.value());
  }
  return output;
}

// The source is left with pid -1 and marked reaped, so its destructor neither kills nor waits.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

// A child not yet waited for is killed with its group and then reaped, so no zombie stays behind.
ChildProcess::~ChildProcess() {
  if (pid_ < 0 || reaped_) return;
  kill_process_tree(*this);
  (void)reap(pid_);
}

// Looks without reaping: WNOWAIT leaves the exit status for wait() and keeps the pid from being
// reused, so it can still be signalled.
Result<std::optional<int>, int> ChildProcess::try_wait() {
  if (reaped_) return fail(ECHILD);
  siginfo_t info{};
  for (;;) {
    // With WNOHANG, waitid also succeeds when the child is still running; a si_pid left at 0 is
    // what tells the two apart.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return fail(errno);
  }
  if (info.si_pid == 0) return std::optional<int>();
  if (info.si_code == CLD_EXITED) return std::optional<int>(info.si_status);
  return std::optional<int>(128 + info.si_status);
}

Result<int, int> ChildProcess::wait() {
  if (reaped_) return fail(ECHILD);
  auto status = reap(pid_);
  if (!status) return fail(status.error());
  // From here on the pid may belong to another process; the flag keeps it from being waited for or
  // killed.
  reaped_ = true;
  return exit_code_of(status.value());
}

Result<ChildProcess, int> start_child(const ProcessSpec& spec) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  auto pid = spawn_program(spec, ChildStdio{-1, out_pipe->write.get(), err_pipe->write.get()});
  if (!pid) return fail(pid.error());
  // The read ends move into the ChildProcess; this side's write ends close on return, so the
  // reader can see the end of the output.
  return ChildProcess(pid.value(), UniqueFd(out_pipe->read.release()), UniqueFd(err_pipe->read.release()));
}

Result<ChildProcess, int> start_piped_child(const ProcessSpec& spec) {
  auto in_pipe = make_pipe();
  if (!in_pipe) return fail(in_pipe.error());
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto pid = spawn_program(spec, ChildStdio{in_pipe->read.get(), out_pipe->write.get(), kInherit});
  if (!pid) return fail(pid.error());
  return ChildProcess(pid.value(), UniqueFd(out_pipe->read.release()), UniqueFd(),
                      UniqueFd(in_pipe->write.release()));
}

Status<int> write_to_pipe(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  SigpipeBlock sigpipe;
  std::size_t written = 0;
  while (written < data.size()) {
    // Rounded down to whole milliseconds, so with 0.4 ms left the write already counts as timed
    // out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(ETIMEDOUT);
    pollfd room{fd, POLLOUT, 0};
    // Waits at most a second at a time, which keeps the value within int; the loop then checks the
    // deadline again.
    int ready = ::poll(&room, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (ready == 0) continue;
    int flags = ::fcntl(fd, F_GETFL);
    // poll promises some room, not room for all the data, and a blocking write could outlast the
    // deadline. The flag stays set on the descriptor afterwards.
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail(EIO);
    } else if (errno != EINTR && errno != EAGAIN) {
      return fail(errno);
    }
  }
  return ok_unit;
}

void kill_process_tree(const ChildProcess& child) {
  // A pid of 0 would address this process's own group, and a reaped one may by now be someone
  // else's.
  if (child.pid() <= 0 || child.reaped()) return;
  ::kill(-child.pid(), SIGKILL);
  ::kill(child.pid(), SIGKILL);
}

Status<int> spawn_detached(const ProcessSpec& spec) {
  auto pid = spawn_program(spec, ChildStdio{});
  if (!pid) return fail(pid.error());
  // The thread does nothing but wait, so the child leaves no zombie and the caller is not held up.
  std::thread([child = pid.value()] { (void)reap(child); }).detach();
  return ok_unit;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

void remove_env(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& entry) {
    // The '=' must follow the name directly, so removing PATH leaves PATHEXT=x alone; the size
    // check keeps that index inside the entry.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
  });
}

void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // Removes all earlier entries of the name, so the new one, added at the end, has no duplicate.
  remove_env(env, name);
  env.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace tolv::platform
