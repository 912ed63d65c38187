/*
 * Keeps the test run's log lines in memory, so that tests can look for what was logged. main
 * installs a logger with a trace filter over one shared CaptureSink before the tests run; the free
 * functions read and clear that same sink. Lines pile up across tests until clear_captured_log is
 * called.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "logging/log.h"
#include "support/log_capture.h"

namespace tolv::testing {
namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already held, so it must not lock again. An info message
  // "ready" is kept as "info ready".
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::string line = std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                       std::string(message.payload.data(), message.payload.size());
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

std::shared_ptr<CaptureSink>& sink() {
  static auto capture = std::make_shared<CaptureSink>();
  return capture;
}

}  // namespace

std::vector<std::string> captured_log_lines() { return sink()->lines(); }
void clear_captured_log() { sink()->clear(); }
bool log_contains(const std::string& fragment) {
  for (const auto& line : captured_log_lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tolv::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto logger = std::make_shared<spdlog::logger>("test", tolv::testing::sink());
  tolv::log::install(logger, tolv::log::Filter(tolv::log::parse_filter("trace")));
  return RUN_ALL_TESTS();
}
