#include "concurrency/parallel_indexes.h"

namespace tolv {
namespace {

// Enough for several large calls side by side; their jobs never block on each other, so a job
// waiting in line only makes its call use fewer threads.
constexpr std::size_t kMaxHelperThreads = 64;

}  // namespace

BlockingPool& helper_pool() {
  static BlockingPool pool(kMaxHelperThreads);
  return pool;
}

}  // namespace tolv
