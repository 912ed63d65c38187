#pragma once
// Spreads independent jobs `0 .. count-1` over a few threads, the calling one included; each
// thread takes the next index until none is left. Results go wherever `work` puts them by index.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/usable_cores.h"

namespace tolv {

// One per core this process may run on, at most eight.
inline std::size_t parallel_worker_count() { return std::clamp<std::size_t>(platform::usable_core_count(), 1, 8); }

// Calls `work(worker, index)` with `worker` < `workers`, each index exactly once.
template <class Work>
void for_each_index_parallel(std::size_t count, std::size_t workers, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&](std::size_t worker) {
    for (std::size_t index = next++; index < count; index = next++) work(worker, index);
  };
  const std::size_t used = std::min(workers, count);
  std::vector<std::jthread> helpers;
  for (std::size_t worker = 1; worker < used; ++worker) helpers.emplace_back(drain, worker);
  drain(0);
}

}  // namespace tolv
