// Typing that goes on while the window is busy, keys and clicks through the X test extension as a
// person's: the next subject, typed into the summary right after Commit was clicked while the
// commit runs its hook, is the next commit's, whole, and never part of the one committed; on an
// idle machine and with every core kept busy beside the window. A subject typed while the page
// starts reaches the summary. A click waits for the keys before it on a page that takes them
// slower than any fixed wait.
// Every wait is for what is checked (the window's picture, the commit, the page's report).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "platform/desktop_process.h"
#include "platform/saved_tab_window.h"
#include "platform/typing_support.h"
#include "platform/window_places.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

std::string head_of(const std::filesystem::path& repo) { return git_in(repo, {"rev-parse", "HEAD"}); }

bool shows_changed(unsigned long window, const Screenshot& before, const WindowRegion& region) {
  auto shot = take_screenshot(window);
  return shot && shot->changed_share(before, region.x, region.y, region.width, region.height) > 0.02;
}

// Busy loops on four times as many processes as there are cores, as a test suite beside the
// window; each is killed when this ends, or when the test process dies.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < 4 * cores; ++i) {
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyMachine() {
    for (const pid_t pid : children_) kill(pid, SIGKILL);
    for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The pre-commit hook of a linter's pace: its commits wait 2 s.
constexpr const char* kTwoSecondHook = "sleep 2\n";

// A repository whose commits run the pre-commit hook `hook` (none when empty), with a change staged
// when `staged`, open in the Tolv window.
class HookedRepositoryWindow {
 public:
  explicit HookedRepositoryWindow(const std::string& hook = kTwoSecondHook, bool staged = true)
      : repo_(folder_.path() / "repo") {
    std::filesystem::create_directories(repo_);
    git_in(repo_, {"init", "-q", "-b", "main"});
    write_file(repo_ / "log.txt", "one\n");
    git_in(repo_, {"add", "log.txt"});
    git_in(repo_, {"commit", "-q", "-m", "Initial"});
    if (!hook.empty()) set_hook(hook);
    if (staged) stage_next_change();
  }

  void set_hook(const std::string& hook) {
    write_file(repo_ / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n" + hook);
    std::filesystem::permissions(repo_ / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }

  const std::filesystem::path& repo() const { return repo_; }
  unsigned long window() const { return window_; }
  pid_t pid() { return tab_.app().pid(); }

  // Starts the window on the repository's tab; empty once it is shown, else what went wrong.
  std::string open() {
    std::string failure = tab_.open();
    window_ = tab_.window();
    return failure;
  }

  void stage_next_change() {
    write_file(repo_ / "staged.txt", std::to_string(++changes_) + "\n");
    git_in(repo_, {"add", "staged.txt"});
  }

  // Stages the next change once the window is still, and waits until the window lists it.
  ::testing::AssertionResult stage_next_change_shown() {
    if (!wait_until_steady(window_, 1500ms, 120s)) return ::testing::AssertionFailure() << "the window never rested";
    auto before = take_screenshot(window_);
    if (!before) return ::testing::AssertionFailure() << "no screenshot";
    stage_next_change();
    if (!wait_for([&] { return shows_changed(window_, *before, kStagedList); }, 120s)) {
      return ::testing::AssertionFailure() << "the window never showed the staged change";
    }
    if (!wait_until_steady(window_, 1500ms, 120s)) return ::testing::AssertionFailure() << "the window never rested";
    return ::testing::AssertionSuccess();
  }

  void save_screenshot(const std::string& name) const {
    if (auto shot = take_screenshot(window_)) save_png(*shot, std::filesystem::current_path() / name);
  }

 private:
  TempFolder folder_;
  std::filesystem::path repo_;
  SavedTabWindow tab_{repo_, "hooked"};
  unsigned long window_ = 0;
  int changes_ = 0;
};

// As a user works: the first subject typed into the summary and Commit clicked; `gap` after the
// click the summary clicked into and the next subject typed (no select-all), while the commit runs
// its hook; then Commit for the next, `rounds` times over. Each commit's subject is exactly the one
// typed for it, and each Commit click makes a commit.
void commit_and_type_the_next(HookedRepositoryWindow& window, std::chrono::milliseconds gap, int rounds,
                              const std::string& shot_name) {
  const unsigned long id = window.window();
  auto subject = [](int n) {
    return "Subject " + std::to_string(n) + " of the series, typed as a user does: H" + std::to_string(n);
  };
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(subject(0), 20ms));
  std::this_thread::sleep_for(150ms);
  for (int n = 0; n < rounds; ++n) {
    const std::string before = head_of(window.repo());
    ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
    std::this_thread::sleep_for(gap);
    ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
    // Typed over about 3 s, so the commit's answer comes while it is being typed.
    ASSERT_TRUE(type_text(subject(n + 1), 50ms));
    const bool made = wait_for([&] { return head_of(window.repo()) != before; }, 120s);
    if (!made) window.save_screenshot(shot_name);
    ASSERT_TRUE(made) << "Commit click " << n << " made no commit";
    EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%s"}), subject(n)) << "commit " << n;
    ASSERT_TRUE(window.stage_next_change_shown());
  }
  const std::string before = head_of(window.repo());
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool made = wait_for([&] { return head_of(window.repo()) != before; }, 120s);
  if (!made) window.save_screenshot(shot_name);
  ASSERT_TRUE(made) << "the last Commit click made no commit: the form had lost the subject typed for it";
  EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%s"}), subject(rounds));
}

// Empties the summary (Ctrl+A, Backspace) and waits until it shows so.
::testing::AssertionResult clear_summary(unsigned long window) {
  if (!press_control_key('a') || !press_keysym(XK_BackSpace)) return ::testing::AssertionFailure() << "no keys";
  if (!wait_until_steady(window, kSummaryText, 1s, 120s)) return ::testing::AssertionFailure() << "never still";
  return ::testing::AssertionSuccess();
}

// Keys are shown once the summary has looked the same this long: longer than a held key waited.
constexpr auto kEchoQuiet = 4s;

// A press on the greyed Commit button (nothing staged) reaches no handler of the page. Afterwards
// the keys typed after a click into the summary and a Commit click after typed text wait for
// nothing: the keys all show and the commit is made with its subject.
// How long they take is measured by the window benchmarks (bench/window_commit.cpp).
TEST(WindowCommitTyping, AfterAPressOnTheGreyedCommitKeysAndCommitsWaitForNothing) {
  HookedRepositoryWindow window("", false);
  ASSERT_EQ(window.open(), "");
  const unsigned long id = window.window();
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  auto fresh = measure_key_echo(id, kSummaryText, "Fresh window", 30ms, kEchoQuiet);
  ASSERT_TRUE(fresh) << "the summary never showed the keys";
  std::cout << "[ echo     ] fresh window: all shown " << fresh->after_last_key_ms << " ms after the last key\n";
  ASSERT_TRUE(clear_summary(id));

  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("click " + std::to_string(round) + " into the summary after the greyed Commit");
    ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
    auto after = measure_key_echo(id, kSummaryText, "After greyed", 30ms, kEchoQuiet);
    ASSERT_TRUE(after) << "the summary never showed the keys";
    std::cout << "[ echo     ] after the greyed Commit: all shown " << after->after_last_key_ms
              << " ms after the last key\n";
    ASSERT_TRUE(clear_summary(id));
  }

  ASSERT_TRUE(window.stage_next_change_shown());
  const std::string subject = "Committed after the greyed Commit";
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(subject, 30ms));
  std::this_thread::sleep_for(150ms);
  const std::string before = head_of(window.repo());
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool landed = wait_for([&] { return head_of(window.repo()) != before; }, 120s);
  if (!landed) window.save_screenshot("window-greyed-commit-no-commit.png");
  ASSERT_TRUE(landed) << "the Commit click made no commit";
  EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%s"}), subject);
}

// After a press on the greyed Commit, a commit whose hook fails after 2 s, with new text typed
// into the summary 150 ms after the Commit click: the summary keeps the new text alone (the next
// commit's subject), the failure stays in its notice until dismissed, and the failed message waits
// behind "Restore failed message" (the commit after it restores it).
TEST(WindowCommitTyping, AFailedCommitAfterAPressOnTheGreyedCommitMixesNothingIntoTheTextTypedSince) {
  HookedRepositoryWindow window("sleep 2\nexit 1\n", false);
  ASSERT_EQ(window.open(), "");
  const unsigned long id = window.window();
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  ASSERT_TRUE(window.stage_next_change_shown());

  const std::string failing = "Failing commit subject kept", next = "typed after the click";
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(failing, 30ms));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(next, 30ms));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
  const std::string initial = head_of(window.repo());
  EXPECT_EQ(git_in(window.repo(), {"rev-list", "--count", "HEAD"}), "1") << "the failing hook let a commit through";
  // The failure stays in its notice until the user dismisses it, as the user does here.
  ASSERT_TRUE(click_in_window(id, kNoticeDismissX, kNoticeDismissY));
  ASSERT_TRUE(wait_until_steady(id, 1s, 60s));

  window.set_hook("exit 0\n");
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool made = wait_for([&] { return head_of(window.repo()) != initial; }, 60s);
  if (!made) window.save_screenshot("window-failed-commit-no-commit.png");
  ASSERT_TRUE(made) << "no commit of the text typed since";
  EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%s"}), next);

  ASSERT_TRUE(window.stage_next_change_shown());
  ASSERT_TRUE(click_in_window(id, kRestoreX, kRestoreY));
  ASSERT_TRUE(wait_until_steady(id, 1s, 60s));
  const std::string second = head_of(window.repo());
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool restored = wait_for([&] { return head_of(window.repo()) != second; }, 60s);
  if (!restored) window.save_screenshot("window-failed-commit-not-restored.png");
  ASSERT_TRUE(restored) << "no commit of the restored message";
  EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%s"}), failing);
}

TEST(WindowCommitTyping, NextSubjectTypedWhileACommitRunsItsHookIsTheNextCommitsAlone) {
  HookedRepositoryWindow window;
  const std::string opened = window.open();
  ASSERT_EQ(opened, "");
  commit_and_type_the_next(window, 150ms, 1, "window-commit-typing-hooked.png");
}

TEST(WindowCommitTyping, NextSubjectTypedRightAfterCommitOnABusyMachineKeepsItsOrder) {
  HookedRepositoryWindow window;
  const std::string opened = window.open();
  ASSERT_EQ(opened, "");
  BusyMachine busy;
  commit_and_type_the_next(window, 30ms, 2, "window-commit-typing-busy.png");
}

// Keys typed into the commit summary while the page is still starting: the window just shown, its
// form drawn, a click into the summary and 40 keys a second later. The start-up's first view (the
// New Tab) leaves the focus where the click put it, so every key reaches the summary: opened from
// its tab afterwards, the repository's commit has exactly that subject. The wait for the form
// holds no longer than the page's start: in local mode the sign-in overlay goes at once.
TEST(WindowCommitTyping, KeysTypedIntoTheSummaryRightAfterStartArrive) {
  TempFolder folder;
  const auto repo = folder.path() / "repo";
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  write_file(repo / "log.txt", "one\n");
  git_in(repo, {"add", "log.txt"});
  git_in(repo, {"commit", "-q", "-m", "Initial"});
  write_file(repo / "staged.txt", "first\n");
  git_in(repo, {"add", "staged.txt"});

  const auto data_home = folder.path() / "data";
  const std::string seeded = seed_saved_repository(folder.path(), data_home, "early", repo);
  ASSERT_NE(seeded.find("REPORT seeded"), std::string::npos) << seeded;
  TempFolder output;
  DesktopProcess app(TOLV_APP_BIN, {},
                     app_window_environment(data_home,
                                            {{"XDG_CONFIG_HOME", steady_caret_config(folder.path()).string()}}),
                     output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 60s);
  ASSERT_TRUE(window) << app.err();
  const unsigned long id = window->id;
  // The form is drawn once the Commit button's green shows at its place (not the sign-in overlay
  // or an empty window); the page may still be starting then.
  auto form_drawn = [&] {
    auto shot = take_screenshot(id);
    if (!shot || shot->width <= kCommitX || shot->height <= kCommitY) return false;
    const std::uint32_t pixel = shot->at(kCommitX - 60, kCommitY);
    const int red = static_cast<int>((pixel >> 16) & 0xff), green = static_cast<int>((pixel >> 8) & 0xff),
              blue = static_cast<int>(pixel & 0xff);
    return green > red + 40 && green > blue + 10;
  };
  ASSERT_TRUE(wait_for(form_drawn, 120s)) << "the commit form was never drawn";

  const std::string subject = "Typed while the page starts: 40 keys, ok";
  ASSERT_EQ(subject.size(), 40u);
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(type_text(subject, 30ms));
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 180s));

  const std::string watching = "Started watching path: " + repo.string();
  for (int attempt = 0; attempt < 24 && app.out().find(watching) == std::string::npos; ++attempt) {
    click_in_window(id, kTabX, kTabY);
    app.wait_for_output(watching, 5s);
  }
  ASSERT_NE(app.out().find(watching), std::string::npos) << app.out();
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 180s));
  const std::string initial = head_of(repo);
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool made = wait_for([&] { return head_of(repo) != initial; }, 60s);
  if (!made) {
    if (auto shot = take_screenshot(id)) {
      save_png(*shot, std::filesystem::current_path() / "window-start-typing-no-commit.png");
    }
  }
  ASSERT_TRUE(made) << "no commit: the summary lost the keys typed while the page started";
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), subject);
}

// The window's web process: its child named WebKitWebProcess (the kernel keeps 15 characters).
std::optional<pid_t> web_process_of(pid_t window) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == window) return pid;
  }
  return std::nullopt;
}

// Stops a process until this ends, as a machine that gives it no time would.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~StoppedProcess() { kill(pid_, SIGCONT); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
};

// How long the web process stays stopped: longer than any wait the window ever gave up after.
constexpr auto kStoppedFor = 15s;

struct StoppedPageRow {
  const char* name;
  std::chrono::milliseconds per_key;
  bool greyed_press_first;  // a press on the greyed Commit button (nothing staged) before the row
  bool stop_before_keys;    // stopped right after the click into the summary, not after the keys
};

// Each row in one window, one after the other: a click into the summary, a subject typed, the
// web process stopped (after the keys, or right after the click into the summary), Commit clicked
// while it is stopped, and the web process let go on after 15 s. The commit made has exactly the
// subject typed, nothing cut, reordered or mixed from the row before.
TEST(WindowCommitTyping, ACommitClickedWhileTheWebProcessIsStoppedHasExactlyTheSubjectTyped) {
  const StoppedPageRow rows[] = {
      {"a burst of keys", 8ms, false, false},
      {"keys at a person's pace", 60ms, false, false},
      {"a burst after a press on the greyed Commit", 8ms, true, false},
      {"keys at a person's pace after a press on the greyed Commit", 60ms, true, false},
      {"keys typed after the click into the summary, all while stopped", 60ms, true, true},
  };
  HookedRepositoryWindow window("", false);
  ASSERT_EQ(window.open(), "");
  const unsigned long id = window.window();
  const auto web_process = web_process_of(window.pid());
  ASSERT_TRUE(web_process) << "no web process under the window";
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string subject = "Row " + std::to_string(row_number) +
                                ": typed before Commit while the page was stopped, #" +
                                std::to_string(row_number) + " ok";
    if (row.greyed_press_first) {
      ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
      ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
    }
    ASSERT_TRUE(window.stage_next_change_shown());
    const std::string before = head_of(window.repo());
    ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
    {
      std::optional<StoppedProcess> stopped;
      if (row.stop_before_keys) stopped.emplace(*web_process);
      ASSERT_TRUE(type_text(subject, row.per_key));
      if (!stopped) stopped.emplace(*web_process);
      ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
      std::this_thread::sleep_for(kStoppedFor);
    }
    const bool made = wait_for([&] { return head_of(window.repo()) != before; }, 120s);
    if (!made) window.save_screenshot("window-stopped-page-no-commit-" + std::to_string(row_number) + ".png");
    ASSERT_TRUE(made) << "the Commit click made no commit";
    EXPECT_EQ(git_in(window.repo(), {"log", "-1", "--format=%B"}), subject);
    ++row_number;
  }
}

// A page whose key handler keeps the web process busy for 500 ms a key: the keys of "Hello #World"
// (Shift included) take it about 7.5 s, longer than a held click ever waited on a fixed limit.
// The click still acts only once every key has reached the field.
TEST(WindowCommitTyping, HeldClickWaitsForItsKeysOnAPageBusyForManySeconds) {
  SlowPage page(500ms);
  DesktopProcess& probe = page.probe;
  auto window = slow_page_window(probe);
  ASSERT_TRUE(window) << probe.out() << probe.err();
  ASSERT_TRUE(click_in_window(*window, kSlowFieldX, kSlowFieldY));
  ASSERT_TRUE(wait_until_steady(*window, 1s, 60s));
  const auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(type_text(kSlowPageText, 8ms));
  ASSERT_TRUE(click_in_window(*window, kSlowOkX, kSlowOkY));
  ASSERT_TRUE(probe.wait_for_output("REPORT click", 120s)) << probe.out() << probe.err();
  const auto waited = std::chrono::steady_clock::now() - typed;
  EXPECT_NE(probe.out().find(kSlowPageReport), std::string::npos) << probe.out();
  // 15 keys at 500 ms: the click was held well past 5 s.
  EXPECT_GT(waited, 7s);
}

}  // namespace
}  // namespace tolv::testing
