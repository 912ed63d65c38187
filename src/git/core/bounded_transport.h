#pragma once
// Bounds on libgit2's network transfers: every plain socket it opens (http, the git protocol, the
// socket under https and the one under ssh) is ours, with a connect limit and a speed floor, and
// a transfer may be stopped from outside (ssh's, which libssh2 reads itself, through the socket
// watcher). A server that accepts and then says nothing ends the transfer once the
// floor's period has passed, instead of blocking the thread for good.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolv::git {

struct TransferBounds {
  std::chrono::milliseconds connect_limit{10000};
  // Less than `floor_bytes_per_second` over `floor_period` of waiting ends the transfer.
  std::int64_t floor_bytes_per_second = 1024;
  std::chrono::milliseconds floor_period{15000};
};

inline constexpr TransferBounds kTransferBounds{};

// What a transfer that fell under the floor ends with.
std::string transfer_floor_message();

// The stop flags and messages in force on a thread, innermost first.
using TransferStops = std::vector<std::pair<std::shared_ptr<const std::atomic<bool>>, std::string>>;

// Registers the bounded socket with libgit2; part of its process-wide set-up.
void register_bounded_transport();

// While alive, the libgit2 transfers of this thread end with `message` once `stop` is raised.
class TransferStopScope {
 public:
  TransferStopScope(std::shared_ptr<const std::atomic<bool>> stop, std::string message);
  ~TransferStopScope();
  TransferStopScope(const TransferStopScope&) = delete;
  TransferStopScope& operator=(const TransferStopScope&) = delete;

  // The innermost scope's message on this thread when its stop is raised.
  static std::optional<std::string> raised();
  // Every scope in force on this thread, for a watcher on another thread.
  static TransferStops in_force();

 private:
  std::shared_ptr<const std::atomic<bool>> stop_;
  std::string message_;
  const TransferStopScope* outer_;
};

}  // namespace tolv::git
