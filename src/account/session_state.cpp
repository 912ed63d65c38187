/*
 * Holds the session generation counter and the session lock as function-local statics, created on
 * first use and shared by the whole process.
 */
#include "account/session_state.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tolv::customer_auth {
namespace {

std::atomic<std::uint64_t>& generation_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace

std::uint64_t session_generation() { return generation_counter().load(); }

void advance_session_generation() { generation_counter().fetch_add(1); }

std::mutex& session_lock() {
  static std::mutex lock;
  return lock;
}

// There is no time limit; the calling thread stays here until the generation changes.
void wait_for_session_change(std::uint64_t generation) {
  while (session_generation() == generation) std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

}  // namespace tolv::customer_auth
