/*
 * Drives a host process over its standard input and output, one JSON message per line. Requests go
 * out with rising ids, and one reader sorts each incoming line into stored answers or stored
 * events. The waiting methods look in those stores first and read on only while nothing fits, so a
 * message that arrives during another wait is kept for its own caller.
 */
#include "support/command_host_client.h"

#include <gtest/gtest.h>

namespace tolv::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::optional<std::string>> with_defaults(std::map<std::string, std::optional<std::string>> env) {
  // emplace leaves an existing key alone, so a caller's own value wins over these defaults.
  env.emplace("TOLV_CONFIG_FILE", "");
  env.emplace("SPDLOG_LEVEL", std::nullopt);
  env.emplace("TOLV_AI_URL", "http://127.0.0.1:9");  // a loopback port nothing listens on
  return env;
}

// Never negative, so it can be passed on as a time limit. A remainder under one millisecond is cut
// to zero and counts as expired.
std::chrono::milliseconds left(Clock::time_point deadline) {
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return remaining.count() > 0 ? remaining : std::chrono::milliseconds(0);
}

}  // namespace

CommandHostClient::CommandHostClient(const std::map<std::string, std::optional<std::string>>& env)
    : host_(TOLV_HOST_BIN, {}, with_defaults(env)) {}

CommandHostClient::~CommandHostClient() {
  // Input is closed before the wait, so the host sees the end of its requests and is then given up
  // to 20 seconds to exit.
  host_.close_stdin();
  host_.wait(std::chrono::seconds(20));
}

int CommandHostClient::send(const std::string& cmd, const Json& args) {
  int id = next_id_++;
  host_.write(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
  return id;
}

bool CommandHostClient::read_one(std::chrono::milliseconds limit) {
  auto line = host_.read_line(limit);
  if (!line) return false;
  Json message = Json::parse(*line);
  if (message.contains("event")) {
    events_.push_back(std::move(message));
  } else {
    // The id is taken out before the message is moved into the map.
    int id = message["id"].get<int>();
    answers_[id] = std::move(message);
  }
  return true;
}

Json CommandHostClient::await(int id, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!answers_.count(id)) {
    if (!read_one(left(deadline))) {
      // This records a failure without leaving the test, so the caller still gets an empty object
      // to look into.
      ADD_FAILURE() << "no answer to request " << id;
      return Json::object();
    }
  }
  Json answer = std::move(answers_[id]);
  answers_.erase(id);
  return answer;
}

std::optional<Json> CommandHostClient::take_event(const std::string& name,
                                                  const std::function<bool(const Json&)>& accept) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if ((*it)["event"] == name && accept((*it)["payload"])) {
      // Copied out first, because erasing the entry destroys the payload it holds.
      Json payload = (*it)["payload"];
      events_.erase(it);
      return payload;
    }
  }
  return std::nullopt;
}

std::optional<Json> CommandHostClient::wait_event(const std::string& name,
                                                  const std::function<bool(const Json&)>& accept,
                                                  std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto found = take_event(name, accept)) return found;
    if (left(deadline).count() == 0 || !read_one(left(deadline))) return take_event(name, accept);
  }
}

std::vector<Json> CommandHostClient::events_during(const std::string& name, std::chrono::milliseconds span) {
  // Only the deadline ends this loop; a read that yields nothing does not.
  auto deadline = Clock::now() + span;
  while (left(deadline).count() > 0) read_one(left(deadline));
  std::vector<Json> taken;
  while (auto event = take_event(name, [](const Json&) { return true; })) taken.push_back(std::move(*event));
  return taken;
}

}  // namespace tolv::testing
