#pragma once
// Spreads independent jobs `0 .. count-1` over a few threads, the calling one included; each
// thread takes the next index until none is left. Results go wherever `work` puts them by index.
// The other threads are long-lived helpers shared by every caller (`helper_pool`), so a call
// starts no thread of its own once enough helpers exist.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "concurrency/blocking_pool.h"
#include "platform/usable_cores.h"

namespace tolv {

// One per core this process may run on, at most eight.
inline std::size_t parallel_worker_count() { return std::clamp<std::size_t>(platform::usable_core_count(), 1, 8); }

// The process's helper threads: idle ones are reused, new ones start while every one is busy,
// up to a bound; beyond it a call's helper jobs wait in line while the caller works alone.
BlockingPool& helper_pool();

namespace detail {

// One call's indexes, shared with the helper jobs it queued. A job that starts after the call has
// taken every index leaves without touching `work`, which lives on the caller's stack.
struct IndexRun {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  void (*call)(void* work, std::size_t worker, std::size_t index) = nullptr;
  void* work = nullptr;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;  // helpers inside the loop below

  void drain(std::size_t worker) {
    for (std::size_t index = next++; index < count; index = next++) call(work, worker, index);
  }
  void help(std::size_t worker) {
    {
      std::lock_guard lock(mutex);
      ++active;
    }
    drain(worker);
    std::lock_guard lock(mutex);
    if (--active == 0) idle.notify_all();
  }
  // After the caller's own loop: no index is left to take, so only the helpers already working
  // are waited for.
  void wait_for_helpers() {
    next = count;
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return active == 0; });
  }
};

}  // namespace detail

// Calls `work(worker, index)` with `worker` < `workers`, each index exactly once; no two threads
// run with the same `worker` at once. Returns when every call has returned.
template <class Work>
void for_each_index_parallel(std::size_t count, std::size_t workers, Work&& work) {
  const std::size_t used = std::min(workers, count);
  if (used <= 1) {
    for (std::size_t index = 0; index < count; ++index) work(std::size_t{0}, index);
    return;
  }
  auto run = std::make_shared<detail::IndexRun>();
  run->count = count;
  run->work = &work;
  run->call = [](void* erased, std::size_t worker, std::size_t index) {
    (*static_cast<std::remove_reference_t<Work>*>(erased))(worker, index);
  };
  struct WaitForHelpers {
    detail::IndexRun& run;
    ~WaitForHelpers() { run.wait_for_helpers(); }
  } wait{*run};
  for (std::size_t worker = 1; worker < used; ++worker) {
    helper_pool().spawn([run, worker] { run->help(worker); });
  }
  run->drain(0);
}

}  // namespace tolv
