#pragma once
// What a command body may use: the shared state, the running application, the blocking pool and
// the repository access its command was defined with.
#include <cstdint>
#include <optional>

#include "commands/repo_access.h"
#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "concurrency/blocking_pool.h"

namespace tolv {

struct CommandContext {
  AppState& state;
  AppHandle& app;
  BlockingPool& pool;
  std::optional<RepoAccess> access = std::nullopt;  // none for a command not bound to the repository
  // The place of an open, switch or close among the others, drawn when its request arrived.
  std::optional<std::uint64_t> switch_ticket = std::nullopt;
};

}  // namespace tolv
