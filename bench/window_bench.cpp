/*
 * Generates linear git histories, opens the app window on a repository and brings it to a state
 * fit for timing, and loads the machine with spinning child processes. Opening a window is a chain
 * in which each step relies on the one before: save the tab, start the program, find its window,
 * see it watch the repository, wait for a still picture. A failed import or a window that never
 * shows ends the whole program with status 1.
 */
#include "window_bench.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "support/subprocess.h"

namespace tolv::bench {

using namespace testing;
using namespace std::chrono_literals;

// Taken by value because sorting reorders it. An even count averages the middle two: {4, 1, 3, 2}
// gives 2.5. Empty gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void make_history(const std::filesystem::path& repo, int count) {
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string message = "Change " + std::to_string(i) + ": adjust counter " + std::to_string(i % 97);
    const std::string content = std::to_string(i) + "\n";
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter Dev <dev@example.invalid> " +
              std::to_string(1500000000L + i * 60L) + " +0000\ndata " + std::to_string(message.size()) + "\n" +
              message + "\n";
    // The first commit is the root, as there is no mark :0 to name.
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "M 100644 inline counters/c" + std::to_string(i % 97) + ".txt\ndata " +
              std::to_string(content.size()) + "\n" + content + "\n";
  }
  // glibc's heap kept from shrinking after each object: each shrink is a slow system call here.
  auto imported = run_process("/usr/bin/git", {"-C", repo.string(), "fast-import", "--quiet"}, stream,
                              {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=268435456:glibc.malloc.trim_threshold=1073741824"}},
                              600s);
  if (imported.status != std::optional<int>(0)) {
    std::cerr << "fast-import failed: " << imported.err << "\n";
    std::exit(1);
  }
  // fast-import writes objects and the branch but neither index nor working tree; the reset fills
  // both.
  git_in(repo, {"reset", "-q", "--hard", "main"});
}

namespace {

// Page data under `folder` holding `repo` as a saved tab.
std::filesystem::path seeded_data_home(const std::filesystem::path& folder, const std::filesystem::path& repo) {
  const auto data_home = folder / ("data-" + repo.filename().string());
  const std::string seeded = seed_saved_repository(folder, data_home, repo.filename().string(), repo);
  if (seeded.find("REPORT seeded") == std::string::npos) std::cerr << "seeding failed: " << seeded << "\n";
  return data_home;
}

}  // namespace

// Members are built in the order the class declares them: the tab is seeded, the output folder
// made, and only then the program started with both.
TolvWindow::TolvWindow(const std::string& program, const std::filesystem::path& folder,
                       const std::filesystem::path& repo)
    : data_home_(seeded_data_home(folder, repo)),
      app_(program, {},
           app_window_environment(data_home_, {{"XDG_CONFIG_HOME", steady_caret_config(folder).string()}}),
           output_.path()) {
  auto window = wait_for_window("Tolv - Git Client", app_.pid(), 60s);
  if (!window) {
    std::cerr << "the window never showed: " << app_.err() << "\n";
    std::exit(1);
  }
  window_ = window->id;
  wait_until_steady(window_, 1s, 120s);
  const std::string watching = "Started watching path: " + repo.string();
  for (int attempt = 0; attempt < 5 && app_.out().find(watching) == std::string::npos; ++attempt) {
    click_in_window(window_, kTabX, kTabY);
    app_.wait_for_output(watching, 20s);
  }
  wait_until_steady(window_, 2s, 300s);
}

BusyProcesses::BusyProcesses(int count) {
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    // A failed fork returns -1, which must not be stored: kill(-1) would signal every process the
    // user may signal.
    if (pid > 0) pids_.push_back(pid);
  }
}

BusyProcesses::~BusyProcesses() {
  // All are killed before the first wait, so none keeps spinning meanwhile; waitpid then clears
  // the zombies.
  for (const int pid : pids_) ::kill(pid, SIGKILL);
  for (const int pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace tolv::bench
