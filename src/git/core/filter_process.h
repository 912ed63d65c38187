#pragma once
// A long-running filter driver ("filter.<name>.process"), spoken to as git speaks to it: version
// 2 of git's filter protocol over pkt-lines, one file at a time. One thread at a time owns one;
// a command's drivers live no longer than the command (`FilterProcessScope`).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git/core/filter_driver_config.h"
#include "git/core/pkt_line.h"
#include "platform/process.h"
#include "util/result.h"

namespace tolv::git {

// What a driver made of one file.
struct FilterProcessAnswer {
  enum class Kind { Filtered, Unsupported, Refused, Broken } kind = Kind::Broken;
  std::string content;  // Filtered: the result
  std::string why;      // Refused or Broken: what went wrong
};

class FilterProcess {
 public:
  // Starts `command` by the shell in `top` and makes the handshake. Fails with what went wrong.
  static Result<std::unique_ptr<FilterProcess>, std::string> start(const std::filesystem::path& top,
                                                                   const std::string& command);
  ~FilterProcess();
  FilterProcess(const FilterProcess&) = delete;
  FilterProcess& operator=(const FilterProcess&) = delete;

  // Unsupported where the driver does not take the direction (or gave it up with "abort");
  // Broken where it left the protocol: it is no use any more.
  FilterProcessAnswer filter(FilterDirection direction, const std::string& path, std::string_view content);
  bool broken() const { return broken_; }

 private:
  explicit FilterProcess(platform::ChildProcess child, platform::UniqueFd in, platform::UniqueFd out);
  Status<std::string> handshake();
  FilterProcessAnswer broke(std::string why);

  platform::ChildProcess child_;
  platform::UniqueFd to_driver_;
  platform::UniqueFd from_driver_;
  PacketPipe pipe_;
  bool cleans_ = false;
  bool smudges_ = false;
  bool broken_ = false;
};

// Runs `direction` of the long-running driver on one file, with a driver of the pool (else one
// started for it) that no other thread uses meanwhile.
FilterProcessAnswer filter_with_process(const std::filesystem::path& top, const std::string& command,
                                        FilterDirection direction, const std::string& path, std::string_view content);

// While one of these lives, a driver done with a file waits for the next in the pool; when one
// ends, the drivers waiting there stop. With none alive, a driver stops once its file is done.
class FilterProcessScope {
 public:
  FilterProcessScope();
  ~FilterProcessScope();
  FilterProcessScope(const FilterProcessScope&) = delete;
  FilterProcessScope& operator=(const FilterProcessScope&) = delete;
};

}  // namespace tolv::git
