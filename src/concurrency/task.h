#pragma once
// A background task on its own thread that can be cancelled and awaited.
#include <functional>
#include <memory>
#include <thread>

#include "concurrency/cancel.h"

namespace tolv {

class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void(const CancelToken&)> body)
      : thread_([token = token_, body = std::move(body)] { body(token); }) {}
  ~BackgroundTask() {
    cancel();
    join();
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void cancel() const { token_.cancel(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  CancelToken token_;
  std::thread thread_;
};

}  // namespace tolv
