#pragma once
// What a command body may use: the shared state, the running application and the blocking pool.
#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "concurrency/blocking_pool.h"

namespace tolv {

struct CommandContext {
  AppState& state;
  AppHandle& app;
  BlockingPool& pool;
};

}  // namespace tolv
