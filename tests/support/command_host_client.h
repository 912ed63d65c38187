#pragma once
// Talks to a running `tolv-host`: numbered requests, their answers, and the events in between.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/subprocess.h"

namespace tolv::testing {

class CommandHostClient {
 public:
  explicit CommandHostClient(const std::map<std::string, std::optional<std::string>>& env = {});
  ~CommandHostClient();

  // The host's process id, for tests that kill it.
  pid_t pid() const { return host_.pid(); }
  // Waits for the host to end (killed by a test); its exit status, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return host_.wait(limit); }
  // Ends the host's input, as a page closing does.
  void close_input() { host_.close_stdin(); }
  // What the host wrote to its standard error (its log, with SPDLOG_LEVEL set); after wait_exit.
  std::string read_all_stderr() { return host_.read_all_stderr(); }

  // Sends a request and returns its id without waiting.
  int send(const std::string& cmd, const Json& args = Json::object());
  // The answer line of a request ({"id", "ok"} or {"id", "error"}); fails the test on time-out.
  Json await(int id, std::chrono::milliseconds limit = std::chrono::seconds(300));
  Json call(const std::string& cmd, const Json& args = Json::object()) { return await(send(cmd, args)); }
  // Whether the answer of a request has been read and not yet taken: for tests of the order in
  // which answers come.
  bool answered(int id) const { return answers_.count(id) > 0; }

  // Reads until an event named `name` matching `accept` arrives; its payload, or nullopt on time-out.
  std::optional<Json> wait_event(const std::string& name, const std::function<bool(const Json&)>& accept,
                                 std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Reads for `span` and returns the payloads of the named events that came meanwhile
  // (together with those already read and not yet taken).
  std::vector<Json> events_during(const std::string& name, std::chrono::milliseconds span);

 private:
  bool read_one(std::chrono::milliseconds limit);
  std::optional<Json> take_event(const std::string& name, const std::function<bool(const Json&)>& accept);

  Subprocess host_;
  int next_id_ = 1;
  std::map<int, Json> answers_;
  std::vector<Json> events_;  // {"event", "payload"} lines not yet taken
};

}  // namespace tolv::testing
