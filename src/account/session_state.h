#pragma once
// Process-wide state of the maker-account session: the counter that changes whenever the session
// is replaced or ended, and the lock under which the stored record is read and rewritten.
#include <cstdint>
#include <mutex>

namespace tolv::customer_auth {

// The current session generation (read without a lock).
std::uint64_t session_generation();
// Advances the generation by one; work that captured the old value sees the change.
void advance_session_generation();

// Guards every read-then-write of the stored session.
std::mutex& session_lock();

// Returns once the generation differs from `generation`, checking at once and then every 250 ms.
void wait_for_session_change(std::uint64_t generation);

}  // namespace tolv::customer_auth
