// The rate-limit figures: which header values count, and when a request is refused, on an
// injected clock.
#include <gtest/gtest.h>

#include "hosting/rate_limit.h"

namespace tolv::hosting {
namespace {

using namespace std::chrono;

net::HttpResponse reply_with(std::vector<std::pair<std::string, std::string>> headers) {
  net::HttpResponse reply;
  reply.status = 200;
  reply.headers = std::move(headers);
  return reply;
}

TEST(RateLimit, HeaderValuesThatCount) {
  const std::pair<const char*, std::optional<std::uint32_t>> remaining[] = {
      {"7", 7}, {"+7", 7}, {"0", 0}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"-1", std::nullopt}, {"7 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"7\x01", std::nullopt},
  };
  for (const auto& [value, expected] : remaining) EXPECT_EQ(parse_remaining_header(value), expected) << value;
  const std::pair<const char*, std::optional<std::int64_t>> reset[] = {
      {"1700000000", 1700000000}, {"-5", -5}, {"+5", 5}, {"1.5", std::nullopt}, {"99999999999999999", std::nullopt},
  };
  for (const auto& [value, expected] : reset) EXPECT_EQ(parse_reset_header(value), expected) << value;
}

TEST(RateLimit, RefusesOnlyWhileTheWindowLasts) {
  const system_clock::time_point now = sys_days(year(2026) / 1 / 1) + hours(12);
  const std::int64_t now_s = duration_cast<seconds>(now.time_since_epoch()).count();
  RateLimitState state;
  EXPECT_TRUE(check_rate_limit(state, now).ok()) << "nothing known: never refused";

  record_rate_limit(state, reply_with({{"x-ratelimit-remaining", "5"}, {"x-ratelimit-reset", std::to_string(now_s + 90)}}),
                    now);
  EXPECT_TRUE(check_rate_limit(state, now).ok());

  record_rate_limit(state, reply_with({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(now_s + 91)}}),
                    now);
  auto refused = check_rate_limit(state, now + milliseconds(600));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Rate limit exceeded. Retry after: 90 seconds");
  EXPECT_EQ(check_rate_limit(state, now + milliseconds(90500)).error().retry_after_seconds, 0u);
  EXPECT_TRUE(check_rate_limit(state, now + seconds(91)).ok()) << "the window has ended";

  record_rate_limit(state, reply_with({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "-5"}}), now);
  EXPECT_TRUE(check_rate_limit(state, now).ok()) << "a reset time in 1969 has passed";

  record_rate_limit(state, reply_with({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "soon"}}), now);
  EXPECT_EQ(check_rate_limit(state, now).error().retry_after_seconds, 60u);
  // Counted from the reply and rounded up: a moment after it, the whole minute is still asked.
  EXPECT_EQ(check_rate_limit(state, now + milliseconds(3)).error().text(),
            "Rate limit exceeded. Retry after: 60 seconds");
  EXPECT_EQ(check_rate_limit(state, now + milliseconds(44500)).error().retry_after_seconds, 16u);
  EXPECT_EQ(check_rate_limit(state, now + seconds(45)).error().retry_after_seconds, 15u);
  EXPECT_TRUE(check_rate_limit(state, now + seconds(60)).ok());

  record_rate_limit(state, reply_with({}), now);
  EXPECT_TRUE(check_rate_limit(state, now).ok()) << "a reply without the headers clears them";
}

}  // namespace
}  // namespace tolv::hosting
