#include "hosting/rate_limit.h"

#include <charconv>
#include <limits>

namespace tolv::hosting {
namespace {

// Visible ASCII and tabs only, as header values that can be read as text.
bool is_visible_ascii(const std::string& value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  T value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Seconds since 1970 of the years -262143 to 262142, the range of a representable date-time.
constexpr std::int64_t kEarliestSeconds = -8334601228800;
constexpr std::int64_t kLatestSeconds = 8210266876799;

}  // namespace

std::optional<std::uint32_t> parse_remaining_header(const std::string& value) {
  if (!is_visible_ascii(value)) return std::nullopt;
  return parse_decimal<std::uint32_t>(value, false);
}

std::optional<std::int64_t> parse_reset_header(const std::string& value) {
  if (!is_visible_ascii(value)) return std::nullopt;
  auto seconds = parse_decimal<std::int64_t>(value, true);
  if (!seconds || *seconds < kEarliestSeconds || *seconds > kLatestSeconds) return std::nullopt;
  return seconds;
}

Status<RepoApiError> check_rate_limit(const RateLimitState& state, std::chrono::system_clock::time_point now) {
  std::optional<RemainingCount> remaining = *state.remaining.read();
  if (!remaining || remaining->count != 0) return ok_unit;
  std::optional<std::int64_t> reset = *state.reset.read();
  std::chrono::system_clock::time_point until =
      reset ? std::chrono::system_clock::time_point(std::chrono::seconds(*reset))
            : remaining->recorded_at + kUnknownResetWait;
  if (until <= now) return ok_unit;  // the window has ended: the request may go ahead
  // A reported reset time counts in whole seconds left; the wait after a reply without one counts
  // from that reply, rounded up, so it starts at the full 60 seconds.
  auto wait = reset ? std::chrono::duration_cast<std::chrono::seconds>(until - now)
                    : std::chrono::ceil<std::chrono::seconds>(until - now);
  return fail(RepoApiError::rate_limited(static_cast<std::uint64_t>(wait.count())));
}

void record_rate_limit(RateLimitState& state, const net::HttpResponse& reply,
                       std::chrono::system_clock::time_point now) {
  std::optional<RemainingCount> remaining;
  if (auto value = reply.header("x-ratelimit-remaining")) {
    if (auto count = parse_remaining_header(*value)) remaining = RemainingCount{*count, now};
  }
  std::optional<std::int64_t> reset;
  if (auto value = reply.header("x-ratelimit-reset")) reset = parse_reset_header(*value);
  *state.remaining.write() = remaining;
  *state.reset.write() = reset;
}

}  // namespace tolv::hosting
