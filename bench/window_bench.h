#pragma once
// What the window benchmarks share: the generated history, the Tolv window opened on a
// repository with its graph shown, and the figures' arithmetic.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_process.h"
#include "platform/window_places.h"

namespace tolv::bench {

double median(std::vector<double> values);

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start);

// A linear history of `count` commits on `main` by git fast-import, checked out.
void make_history(const std::filesystem::path& repo, int count);

// The Tolv window (`program`) opened on `repo` as a saved repository tab, once it watches the
// repository and its graph is drawn and still. Page data and output files live under `folder`.
class TolvWindow {
 public:
  TolvWindow(const std::string& program, const std::filesystem::path& folder, const std::filesystem::path& repo);
  TolvWindow(const TolvWindow&) = delete;
  TolvWindow& operator=(const TolvWindow&) = delete;

  unsigned long id() const { return window_; }
  const testing::DesktopProcess& process() const { return app_; }

 private:
  std::filesystem::path data_home_;  // holds the saved tab before the window starts
  testing::TempFolder output_;
  testing::DesktopProcess app_;
  unsigned long window_ = 0;
};

// Processes that only spin, `count` of them, for figures taken on a busy machine; ended by their
// ids when this goes.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count);
  ~BusyProcesses();
  BusyProcesses(BusyProcesses&& other) noexcept = default;
  BusyProcesses& operator=(BusyProcesses&&) = delete;
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<int> pids_;
};

}  // namespace tolv::bench
