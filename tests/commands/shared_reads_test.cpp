// The table of reads in flight: identical requests join one run, every joiner is answered once
// with its own run's reply, and a run that ended is never joined.
#include "commands/shared_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolv {
namespace {

Invocation read_of(const std::string& path) { return Invocation{"get_working_diff", Json{{"path", path}}, {}}; }

TEST(SharedReads, KeysDifferByNameArgumentsAndEpoch) {
  const auto key = SharedReads::key_of("get_status", read_of("a"), 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(key, SharedReads::key_of("get_status", read_of("a"), 1));
  EXPECT_NE(key, SharedReads::key_of("get_status", read_of("b"), 1));
  EXPECT_NE(key, SharedReads::key_of("get_status", read_of("a"), 2));
  EXPECT_NE(key, SharedReads::key_of("get_branches", read_of("a"), 1));
  const Invocation bytes{"get_status", BytesPayload{1, 2}, {}};
  EXPECT_FALSE(SharedReads::key_of("get_status", bytes, 1)) << "raw bytes are never shared";
}

TEST(SharedReads, JoinersOfARunGetItsReplyAndALaterRequestLeads) {
  SharedReads reads;
  Responder leader = [](Reply) {};
  EXPECT_FALSE(reads.join("k", leader)) << "the first leads";
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    Responder joiner = [&](Reply reply) { answers.push_back(reply.text); };
    EXPECT_TRUE(reads.join("k", joiner));
  }
  Responder other = [](Reply) {};
  EXPECT_FALSE(reads.join("other", other)) << "another key runs apart";
  for (Responder& joiner : reads.finish("k")) joiner(Reply{true, "42"});
  EXPECT_EQ(answers, (std::vector<std::string>{"42", "42", "42"}));
  Responder again = [](Reply) {};
  EXPECT_FALSE(reads.join("k", again)) << "a run that ended is not joined";
  EXPECT_EQ(reads.runs(), 2u);
}

// Threads lead, join and finish runs of a few keys at once: every request is answered exactly
// once, with the reply of a run of its own key, and the table ends empty. Worth a run under
// ThreadSanitizer (scripts/run-sanitizers.sh thread).
TEST(SharedReads, EveryRequestIsAnsweredOnceUnderContention) {
  SharedReads reads;
  constexpr int kThreads = 12;
  constexpr int kRequests = 3000;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::atomic<int> led{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string key = "k" + std::to_string((t + i) % 5);
        auto once = std::make_shared<std::atomic<int>>(0);
        Responder respond = [&, key, once](Reply reply) {
          if (once->fetch_add(1) != 0 || reply.text != key) ++wrong;
          ++answered;
        };
        if (reads.join(key, respond)) continue;
        ++led;
        std::this_thread::yield();  // the run is in flight: others may join
        const Reply reply{true, key};
        for (Responder& joiner : reads.finish(key)) joiner(reply);
        respond(reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kRequests);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LT(led.load(), kThreads * kRequests) << "no request ever joined a run";
  EXPECT_EQ(reads.runs(), 0u);
}

}  // namespace
}  // namespace tolv
