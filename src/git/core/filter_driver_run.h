#pragma once
// A filter driver's command run as git runs it: by the shell ("sh -c <command> <command>"), in
// the working tree's top folder, with git's environment. A one-shot clean or smudge command has
// each "%f" replaced by the file's path quoted for the shell ("%%" is "%"), reads the content on
// its standard input and writes the result on its standard output.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace tolv::git {

// While one of these lives on a thread, the drivers run there belong to a write that `stop`
// (quitting) ends: a run that fails once it is raised fails its file, the driver required or not,
// as git's own command ends with its driver when it is stopped, never writing or storing the
// content unfiltered.
class FilterDriverStop {
 public:
  explicit FilterDriverStop(std::shared_ptr<const std::atomic<bool>> stop);
  ~FilterDriverStop();
  FilterDriverStop(const FilterDriverStop&) = delete;
  FilterDriverStop& operator=(const FilterDriverStop&) = delete;

  // Whether the innermost scope of this thread has its stop raised.
  static bool raised();

 private:
  std::shared_ptr<const std::atomic<bool>> stop_;
  const FilterDriverStop* outer_;
};

// The process that runs `command` for a driver.
platform::ProcessSpec filter_driver_spec(const std::filesystem::path& top, const std::string& command);

// Whether a child's command line is a driver's run (quitting stops those as it stops git's).
bool is_filter_driver_run(const std::vector<std::string>& args);

// `command` with "%f" as the quoted `path`.
std::string command_for_path(std::string_view command, std::string_view path);

// The command's output for `content`; fails with what went wrong (it could not start, or it
// exited other than with 0, with what it wrote on its standard error).
Result<std::string, std::string> run_filter_command(const std::filesystem::path& top, const std::string& command,
                                                    const std::string& path, std::string_view content);

}  // namespace tolv::git
