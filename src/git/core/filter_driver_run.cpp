/*
 * Builds and runs the shell command of a filter driver, and tracks per thread whether the
 * surrounding write has been told to stop. run_filter_command expands the path into the command,
 * wraps it in a process spec, feeds it the content and turns the outcome into output or a reason.
 * Stop scopes form a linked stack through a thread-local pointer, so they must end in reverse
 * order on the thread that made them.
 */
#include "git/core/filter_driver_run.h"

#include "git/core/git_command.h"
#include "util/os_error.h"

namespace tolv::git {
namespace {

constexpr const char* kShell = "/bin/sh";

thread_local const FilterDriverStop* innermost_driver_stop = nullptr;

// The path in single quotes, as git quotes it for the shell: a quote or "!" outside them.
std::string shell_quoted(std::string_view path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'' || c == '!') {
      // Closes the quotes, adds the character behind a backslash and opens them again: it's
      // becomes 'it'\''s'.
      quoted += "'\\";
      quoted += c;
      quoted += "'";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

FilterDriverStop::FilterDriverStop(std::shared_ptr<const std::atomic<bool>> stop)
    : stop_(std::move(stop)), outer_(innermost_driver_stop) {
  innermost_driver_stop = this;
}

FilterDriverStop::~FilterDriverStop() { innermost_driver_stop = outer_; }

bool FilterDriverStop::raised() {
  // Only the innermost scope is asked; one holding a null stop answers false even if an outer one
  // is raised.
  return innermost_driver_stop != nullptr && innermost_driver_stop->stop_ && innermost_driver_stop->stop_->load();
}

platform::ProcessSpec filter_driver_spec(const std::filesystem::path& top, const std::string& command) {
  platform::ProcessSpec spec;
  spec.program = kShell;
  // The shell runs the first `command` and takes the second as its $0. is_filter_driver_run
  // recognises a run by this very repetition, so the two must change together.
  spec.args = {"-c", command, command};
  spec.cwd = top;
  spec.env = git_environment();
  return spec;
}

bool is_filter_driver_run(const std::vector<std::string>& args) {
  return args.size() == 4 && args[0] == kShell && args[1] == "-c" && args[2] == args[3];
}

std::string command_for_path(std::string_view command, std::string_view path) {
  std::string expanded;
  for (std::size_t i = 0; i < command.size(); ++i) {
    // A single pass from left to right, so "%%f" yields "%f" and not the path, and a "%" inside
    // the inserted path is not expanded again. Any other "%", a final one included, stays as it
    // is.
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
      expanded += shell_quoted(path);
      ++i;
    } else if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') {
      expanded += '%';
      ++i;
    } else {
      expanded += command[i];
    }
  }
  return expanded;
}

Result<std::string, std::string> run_filter_command(const std::filesystem::path& top, const std::string& command,
                                                    const std::string& path, std::string_view content) {
  platform::ProcessSpec spec = filter_driver_spec(top, command_for_path(command, path));
  spec.input = std::string(content);
  auto output = platform::run_process(spec);
  if (!output) return fail("it could not be started: " + os_error_text(output.error()));
  if (output->success()) return std::move(output->out);
  // A child ended by a signal has no exit code of its own to report, so the signal is looked at
  // first.
  std::string why = output->signal != 0 ? "it was ended by signal " + std::to_string(output->signal)
                                        : "it exited with " + std::to_string(output->exit_code);
  const std::string said = decode_trimmed(output->err);
  if (!said.empty()) why += ": " + said;
  return fail(std::move(why));
}

}  // namespace tolv::git
