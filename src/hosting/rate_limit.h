#pragma once
// The service's rate-limit figures as the last reply reported them: two cells, each behind its
// own lock, never both held at once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "concurrency/locked.h"
#include "hosting/hosting_error.h"
#include "net/http_client.h"

namespace tolv::hosting {

// The remaining count and when the reply that reported it arrived.
struct RemainingCount {
  std::uint32_t count = 0;
  std::chrono::system_clock::time_point recorded_at;
};

struct RateLimitState {
  RwLock<std::optional<RemainingCount>> remaining;
  RwLock<std::optional<std::int64_t>> reset;  // Unix seconds
};

// How long a refusal lasts after a reply reported 0 left without a usable reset time.
inline constexpr std::chrono::seconds kUnknownResetWait{60};

// Refuses while the last reply reported nothing left: until the reported reset time, or for
// 60 s after that reply when it gave none.
Status<RepoApiError> check_rate_limit(const RateLimitState& state, std::chrono::system_clock::time_point now);

// Stores both headers of a reply, an absent or unusable value as unknown.
void record_rate_limit(RateLimitState& state, const net::HttpResponse& reply,
                       std::chrono::system_clock::time_point now);

// The header readers, for tests: "x-ratelimit-remaining" and "x-ratelimit-reset" values.
std::optional<std::uint32_t> parse_remaining_header(const std::string& value);
std::optional<std::int64_t> parse_reset_header(const std::string& value);

}  // namespace tolv::hosting
