// Suites: DispatcherTest
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <future>
#include <map>

#include "app_state/app_state.h"
#include "git/core/kept_packs.h"
#include "git/core/session.h"
#include "git/history/kept_graph_walk.h"
#include "support/git_fixture.h"
#include "support/null_app.h"

namespace tolv {
namespace {

using NullApp = testing::NullAppHandle;

// Runs a Dispatcher over a small hand-built command table and reads what comes back through each
// invocation's reply callback. A name the table lacks is refused by dispatch_command's return
// value, while bad arguments are accepted and answered with a reply whose ok is false. Most tests
// go through the fixture's call(), which turns the callback into a blocking wait. The last two use
// the stub commands only as triggers and watch what the shared git state still holds afterwards.
Result<std::string> echo_name(CommandContext&, std::string name) { return name; }

// The handler captures the name by value because it is run long after this reference parameter has
// gone. Its reply is the name itself, which tells a test which handler was reached.
CommandDef echo(const std::string& name) {
  return define_command(name, [name](CommandContext& context) { return echo_name(context, name); });
}

CommandTable test_table() {
  std::vector<CommandDef> commands;
  // Several names begin with another whole name, as push, push_tag and push_tags do, so a lookup
  // that stopped at a prefix would land on the wrong handler.
  for (const char* name : {"push", "push_tag", "push_tags", "reset", "reset_to_parent", "get_status", "read_file",
                           "read_file_at_commit", "create_branch", "create_branch_at", "get_commit_graph"}) {
    commands.push_back(echo(name));
  }
  commands.push_back(define_command(
      "initialize_project",
      [](CommandContext&, std::string path, std::optional<std::uint32_t> depth, std::optional<bool> force) {
        // The tests are for presence, not truth: a depth of 0 would come back as 0 and a force of
        // false as false, and only an absent optional becomes null.
        return Result<Json>(Json{{"path", path}, {"depth", depth ? Json(*depth) : Json(nullptr)},
                                 {"force", force ? Json(*force) : Json(nullptr)}});
      },
      arg<std::string>("path"), arg<std::optional<std::uint32_t>>("depth"), arg<std::optional<bool>>("force")));
  return CommandTable(std::move(commands));
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the answer; nullopt when the name was refused.
  std::optional<Reply> call(const std::string& name, Json args = Json::object()) {
    // The promise is shared because std::promise can only be moved, and a lambda owning one
    // directly could not be copied.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    Invocation invocation{name, std::move(args), [promise](Reply reply) { promise->set_value(std::move(reply)); }};
    // A refused call has to leave before the wait: this function still holds the promise, so get()
    // would block forever instead of reporting a broken one.
    if (!dispatcher.dispatch_command(std::move(invocation))) return std::nullopt;
    return answer.get();
  }

  AppState state = build_app_state();
  NullApp app;
  BlockingPool pool;
  CommandTable table = test_table();
  // Declared last because it is built from the four members above, which are therefore constructed
  // before it and destroyed after it.
  Dispatcher dispatcher{state, app, pool, table};
};

TEST_F(DispatcherTest, MatchesNamesExactly) {
  // Near misses of real names: other case, a space on either side, one letter short (get_statu),
  // one too many (push_tagss), and reset_to, which lies between reset and reset_to_parent.
  for (const char* refused : {"Get_status", "GET_STATUS", "get_status ", " get_status", "", "get", "get_statu",
                              "reset_to", "push_tagss", "a_name_much_longer_than_any_command_name"}) {
    EXPECT_FALSE(call(refused).has_value()) << '"' << refused << '"';
  }
  EXPECT_EQ(command_not_found("Get_status"), "Command Get_status not found");
}

TEST_F(DispatcherTest, PrefixNeighboursReachTheirOwnCommands) {
  for (const char* name : {"push", "push_tag", "push_tags", "reset", "reset_to_parent", "read_file",
                           "read_file_at_commit", "create_branch", "create_branch_at", "get_commit_graph"}) {
    auto reply = call(name);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_TRUE(reply->ok);
    // The reply text is JSON, so the expected value for push includes its double quotes.
    EXPECT_EQ(reply->text, Json(name).dump());
  }
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndCause) {
  struct Case {
    Json args;
    std::string error;
  };
  // A null for a required key reads the same as a missing one. For depth, -1 is an integer outside
  // u32 and gives "invalid value", while 1.5 is not an integer at all and gives "invalid type".
  const Case cases[] = {
      {Json::object(),
       "invalid args `path` for command `initialize_project`: command initialize_project missing required key path"},
      {Json{{"path", nullptr}},
       "invalid args `path` for command `initialize_project`: command initialize_project missing required key path"},
      {Json{{"path", 5}},
       "invalid args `path` for command `initialize_project`: invalid type: integer `5`, expected a string"},
      {Json{{"path", "/x"}, {"depth", -1}},
       "invalid args `depth` for command `initialize_project`: invalid value: integer `-1`, expected u32"},
      {Json{{"path", "/x"}, {"depth", 1.5}},
       "invalid args `depth` for command `initialize_project`: invalid type: floating point `1.5`, expected u32"},
      {Json{{"path", "/x"}, {"force", "yes"}},
       "invalid args `force` for command `initialize_project`: invalid type: string \"yes\", expected a boolean"},
      // The first failing argument in declaration order wins.
      {Json{{"depth", "deep"}},
       "invalid args `path` for command `initialize_project`: command initialize_project missing required key path"},
  };
  for (const auto& c : cases) {
    auto reply = call("initialize_project", c.args);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok) << c.args.dump();
    EXPECT_EQ(reply->text, c.error);
  }
}

TEST_F(DispatcherTest, ExtraMembersAreIgnoredAndNullOptionalsAreAbsent) {
  auto reply = call("initialize_project", Json{{"path", "/p"}, {"expectedRepo", "/r"}, {"force", nullptr}});
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok) << reply->text;
  // Comparing the raw text also fixes the member order as the handler wrote it; sorted keys would
  // put depth first.
  EXPECT_EQ(reply->text, R"({"path":"/p","depth":null,"force":null})");
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForKeyedArguments) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  // Built by hand because call() takes only Json. Raw bytes have no keys to look up, so the first
  // declared argument, path, is the one reported.
  Invocation invocation{"initialize_project", BytesPayload{1, 2, 3},
                        [promise](Reply reply) { promise->set_value(std::move(reply)); }};
  ASSERT_TRUE(dispatcher.dispatch_command(std::move(invocation)));
  EXPECT_EQ(answer.get().text,
            "invalid args `path` for command `initialize_project`: command initialize_project expected a value for "
            "key path but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, ConcurrentCallsAreEachAnsweredOnce) {
  constexpr int kCalls = 500;
  std::atomic<int> answers{0};
  std::mutex mutex;
  std::map<int, int> per_call;
  for (int i = 0; i < kCalls; ++i) {
    // Odd calls go to push and even ones to initialize_project, 250 of each, so two different
    // handlers are in flight together.
    Invocation invocation{i % 2 ? "push" : "initialize_project", Json{{"path", std::to_string(i)}},
                          [&, i](Reply reply) {
                            EXPECT_TRUE(reply.ok);
                            std::lock_guard lock(mutex);
                            ++per_call[i];
                            ++answers;
                          }};
    ASSERT_TRUE(dispatcher.dispatch_command(std::move(invocation)));
  }
  // The callbacks use the locals above by reference, and the checks below read per_call without
  // the lock, so the pool has to be idle first.
  pool.wait_idle();
  EXPECT_EQ(answers.load(), kCalls);
  // The total alone could hide an error: if call 7 were answered twice and call 8 never, answers
  // would still be 500, but per_call[7] would be 2 and the map would hold 499 entries.
  for (const auto& [call_id, count] : per_call) EXPECT_EQ(count, 1) << call_id;
  EXPECT_EQ(per_call.size(), static_cast<std::size_t>(kCalls));
}

// The commit texts kept for the graph's next page stay while pages follow one another, and go as
// soon as another command comes, or once commands have stopped for a moment; the walk stays.
TEST_F(DispatcherTest, TheGraphsKeptCommitTextsGoWithAnotherCommandOrAQuietMoment) {
  // The slot is copied out so that the temporary from read() ends with this statement and is not
  // held while commands run.
  const auto slot = state.git_state->read()->graph_walk;
  auto walk = std::make_shared<git::KeptGraphWalk>();
  *slot->lock() = walk;
  auto keep_texts = [&] {
    auto texts = std::make_shared<git::CommitTexts>(1024);
    texts->finish();
    *walk->texts->lock() = texts;
    // Only a weak pointer leaves the lambda. Its own strong reference ends on return, so expired()
    // turns true once the walk's slot and any other holder have let go.
    return std::weak_ptr<const git::CommitTexts>(texts);
  };

  auto kept = keep_texts();
  ASSERT_TRUE(call("get_commit_graph"));
  ASSERT_TRUE(call("get_commit_graph"));
  EXPECT_FALSE(kept.expired());
  ASSERT_TRUE(call("get_status"));
  EXPECT_TRUE(kept.expired());

  // The get_status call emptied the slot, so the quiet-moment half needs fresh texts.
  kept = keep_texts();
  ASSERT_TRUE(call("get_commit_graph"));
  EXPECT_FALSE(kept.expired());  // right after the page, still there for the next one
  // Polling every 20 ms ends the test soon after the texts go; the 20 s limit is only reached on
  // failure.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!kept.expired() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(kept.expired()) << "the texts outlived 20 s of quiet";
  EXPECT_EQ(*slot->lock(), walk);
}

TEST_F(DispatcherTest, TheKeptPacksGoWithAQuietMoment) {
  testing::TempRepo repo;
  const auto slot = state.git_state->read()->kept_packs;
  git::keep_packs_open(*slot, repo.root());
  // Without this check, a slot that was never filled would pass the final expectation for the
  // wrong reason.
  ASSERT_TRUE(slot->lock()->has_value());
  ASSERT_TRUE(call("get_status"));
  // The same command that drops the graph's texts at once leaves the packs in place; only quiet
  // closes them.
  EXPECT_TRUE(slot->lock()->has_value());  // right after a command, kept for the next
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slot->lock()->has_value() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(slot->lock()->has_value()) << "the packs stayed open through 20 s of quiet";
}

}  // namespace
}  // namespace tolv
