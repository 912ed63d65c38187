#pragma once
// Letting go of a command's value once its answer is written. A long list (a wide diff holds a
// million lines) takes tens of milliseconds to free, so it is freed on another pool thread and
// the answer leaves without waiting for it.
#include <type_traits>
#include <utility>

#include "commands/answer_encoding.h"
#include "concurrency/blocking_pool.h"
#include "util/result.h"

namespace tolv {

// Lists of at least this many items are freed on another thread.
inline constexpr std::size_t kItemsFreedElsewhere = 2 * kAnswerItemsPerWorker;

template <class R>
void release_answer_value(BlockingPool& pool, Result<R>&& outcome) {
  if constexpr (detail::IsVector<R>::value && std::is_copy_constructible_v<R>) {
    if (outcome && outcome.value().size() >= kItemsFreedElsewhere) {
      pool.spawn([value = std::move(outcome.value())] {});
    }
  }
}

}  // namespace tolv
