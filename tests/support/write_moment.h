#pragma once
// A moment in the middle of a write, seen through inotify: the `count`-th event of `mask` named
// `name` (any name when empty) in the Git directory, or in the folder "f" of the working tree when
// `in_files`. Tests that kill or quit a host half-way through an operation act at such moments, so
// each row hits its phase on a loaded machine too.
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tolv::testing {

struct Moment {
  const char* label;
  bool in_files;
  const char* name;  // null: the name given to the watch
  uint32_t mask;
  int count;
};

// Watches `repo` and runs the action once, at `moment`, or after `patience` (30 s unless armed with
// another) when the moment never came (the operation ended before it: the checks after it hold all
// the same).
class MomentWatch {
 public:
  MomentWatch(const std::filesystem::path& repo, const Moment& moment, const std::string& default_name = "");
  ~MomentWatch();
  MomentWatch(const MomentWatch&) = delete;
  MomentWatch& operator=(const MomentWatch&) = delete;

  void arm(std::function<void()> action, std::chrono::seconds patience = std::chrono::seconds(30));
  void join();
  // Whether the action ran at the moment rather than on time-out.
  bool fired() const { return fired_; }

 private:
  void watch();

  int fd_;
  Moment moment_;
  std::string name_;
  std::function<void()> action_;
  std::chrono::seconds patience_{30};
  std::thread thread_;
  std::atomic<bool> fired_{false};
};

}  // namespace tolv::testing
