// Typing in the real window, keys and clicks through the X test extension as a person's: a commit
// summary typed at 30, 20 and 12 ms a key, with Commit clicked 150 ms after the last key, makes a
// commit whose subject is exactly what was typed; a conflict's result typed the same way and
// followed by Mark Resolved is written to the file whole. On a small repository and with the graph
// of a long history open. Every wait is for what is checked (the window's picture, the commit, the
// index), never a fixed time, so a loaded machine only makes it slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "platform/desktop_process.h"
#include "platform/saved_tab_window.h"
#include "platform/typing_support.h"
#include "platform/window_places.h"
#include "support/subprocess.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// Where the page draws besides window_places.h (window coordinates at its 1400 by 900 start
// size): the first conflicted row, the conflict view's result editor and its Mark Resolved button.
constexpr int kConflictRowX = 830;
constexpr int kResultX = 689, kResultY = 612;
constexpr int kMarkResolvedX = 490, kMarkResolvedY = 213;

constexpr int kIntervalsMs[] = {30, 20, 12};
constexpr auto kClickAfterLastKey = 150ms;
constexpr int kLongHistory = 80000;

std::string subject_typed_at(int interval) {
  return "Summary typed at " + std::to_string(interval) + " ms a key, then Commit clicked";
}

std::string result_typed_at(int interval) {
  return "[server] # host = localhost port = 8080 typed at " + std::to_string(interval) + " ms a key";
}

// `count` commits on main (each changes one line of log.txt), then the files of `files` on main
// and other changes of them on a branch "other", all written by git fast-import in one go:
// glibc's heap is kept from shrinking after each object, which costs a system call each time.
void make_history(const std::filesystem::path& repo, int count, const std::vector<std::string>& files,
                  bool conflicting_branch) {
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  std::string stream;
  stream.reserve(static_cast<std::size_t>(count) * 130);
  auto data = [&stream](const std::string& text) {
    stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  auto commit = [&](const std::string& ref, int mark, int from, long when, const std::string& message) {
    stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
    stream += "committer Dev <dev@example.invalid> " + std::to_string(when) + " +0000\n";
    data(message);
    if (from > 0) stream += "from :" + std::to_string(from) + "\n";
  };
  for (int i = 1; i <= count; ++i) {
    commit("refs/heads/main", i, i - 1, 1500000000L + i * 60L, "Change " + std::to_string(i));
    stream += "M 100644 inline log.txt\n";
    data(std::to_string(i % 97) + "\n");
    if (i == 1) {
      for (const auto& file : files) {
        stream += "M 100644 inline " + file + "\n";
        data("[server]\nhost = base\n");
      }
    }
  }
  if (conflicting_branch) {
    commit("refs/heads/other", count + 1, count, 1500000000L + (count + 1) * 60L, "Their settings");
    for (const auto& file : files) {
      stream += "M 100644 inline " + file + "\n";
      data("[server]\nhost = theirs\n");
    }
    commit("refs/heads/main", count + 2, count, 1500000000L + (count + 2) * 60L, "Our settings");
    for (const auto& file : files) {
      stream += "M 100644 inline " + file + "\n";
      data("[server]\nhost = ours\n");
    }
  }
  auto imported = run_process("/usr/bin/git", {"-C", repo.string(), "fast-import", "--quiet"}, stream,
                              {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=268435456:glibc.malloc.trim_threshold=1073741824"}},
                              300s);
  ASSERT_EQ(imported.status, std::optional<int>(0)) << imported.err;
  git_in(repo, {"reset", "-q", "--hard", "main"});
}

// A conflicted merge of "other" into main in every file of `files`.
void start_conflicting_merge(const std::filesystem::path& repo) {
  EXPECT_FALSE(git_try(repo, {"merge", "-q", "--no-edit", "other"})) << "the merge should stop on conflicts";
}

std::set<std::string> unmerged_files(const std::filesystem::path& repo) {
  std::set<std::string> files;
  std::istringstream lines(git_in(repo, {"diff", "--name-only", "--diff-filter=U"}));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) files.insert(line);
  }
  return files;
}

// The Tolv window with one saved repository, opened from its tab.
class TypingWindow {
 public:
  explicit TypingWindow(const std::filesystem::path& repo) : repo_(repo) {}

  // Starts the window and opens the repository; false (with `failure` set) when it could not.
  bool open() {
    failure_ = tab_.open();
    id_ = tab_.window();
    return failure_.empty();
  }

  unsigned long id() const { return id_; }
  const std::string& failure() const { return failure_; }
  bool running() { return tab_.app().running(); }

  // Clicks at a point, then types `text` at `interval` a key, waits 150 ms and clicks `then`.
  void type_then_click(int field_x, int field_y, bool select_all, const std::string& text,
                       std::chrono::milliseconds interval, int then_x, int then_y) {
    ASSERT_TRUE(click_in_window(id_, field_x, field_y));
    if (select_all) ASSERT_TRUE(press_control_key('a'));
    ASSERT_TRUE(type_text(text, interval));
    std::this_thread::sleep_for(kClickAfterLastKey);
    ASSERT_TRUE(click_in_window(id_, then_x, then_y));
  }

  // Kept beside the test's output for a look when a check fails.
  void save_screenshot(const std::string& name) const {
    if (auto shot = take_screenshot(id_)) save_png(*shot, std::filesystem::current_path() / (name + ".png"));
  }

 private:
  std::filesystem::path repo_;
  SavedTabWindow tab_{repo_, "typing"};
  unsigned long id_ = 0;
  std::string failure_;
};

// The next change, staged outside the window once it is still: the window shows it in the staged
// list first.
void stage_next_change(TypingWindow& window, const std::filesystem::path& repo, const std::string& content,
                       const std::string& label) {
  ASSERT_TRUE(wait_until_steady(window.id(), 1500ms, 120s));
  auto empty_list = take_screenshot(window.id());
  ASSERT_TRUE(empty_list);
  write_file(repo / "staged.txt", content + "\n");
  git_in(repo, {"add", "staged.txt"});
  const bool shown = wait_for(
      [&] {
        auto shot = take_screenshot(window.id());
        return shot && shot->changed_share(*empty_list, kStagedList.x, kStagedList.y, kStagedList.width,
                                           kStagedList.height) > 0.02;
      },
      120s);
  if (!shown) window.save_screenshot("window-typing-" + label + "-not-staged");
  ASSERT_TRUE(shown) << "the window never showed the staged change";
  ASSERT_TRUE(wait_until_steady(window.id(), 1500ms, 120s));
}

// Three commits, one per typing speed, each of a change staged while the window is open.
void commit_at_every_speed(const std::filesystem::path& repo, const std::string& label) {
  write_file(repo / "staged.txt", "first\n");
  git_in(repo, {"add", "staged.txt"});
  TypingWindow window(repo);
  ASSERT_TRUE(window.open()) << window.failure();
  for (int interval : kIntervalsMs) {
    SCOPED_TRACE("typed at " + std::to_string(interval) + " ms a key");
    const std::string before = git_in(repo, {"rev-parse", "HEAD"});
    const std::string typed = subject_typed_at(interval);
    window.type_then_click(kSummaryX, kSummaryY, false, typed, std::chrono::milliseconds(interval), kCommitX,
                           kCommitY);
    const bool committed = wait_for([&] { return git_in(repo, {"rev-parse", "HEAD"}) != before; }, 120s);
    if (!committed) window.save_screenshot("window-typing-" + label + "-no-commit");
    ASSERT_TRUE(committed) << "no commit was made";
    EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), typed);
    if (interval == kIntervalsMs[std::size(kIntervalsMs) - 1]) break;
    stage_next_change(window, repo, "after " + std::to_string(interval), label);
  }
}

// The conflicts section of the changes list: below the red band of its CONFLICTS header (the rows
// above it vary with what is staged) one row per conflicted file, each with a badge of the band's
// colour (a little lighter on the selected row) at `kConflictBadgeX`, left of its letter.
constexpr int kConflictBandX = 1000;
constexpr int kConflictBadgeX = 778;
constexpr int kConflictRowsHeight = 300;

bool near_colour(std::uint32_t pixel, int red, int green, int blue) {
  return std::abs(static_cast<int>(pixel >> 16) - red) <= 8 &&
         std::abs(static_cast<int>((pixel >> 8) & 0xff) - green) <= 8 && std::abs(static_cast<int>(pixel & 0xff) - blue) <= 8;
}

bool conflict_colour(std::uint32_t pixel) { return near_colour(pixel, 40, 31, 61); }

bool conflict_badge_colour(std::uint32_t pixel) { return conflict_colour(pixel) || near_colour(pixel, 44, 39, 74); }

// The last line of the CONFLICTS header's band; 0 when no such band shows.
int conflict_band_end(const Screenshot& shot) {
  int band_end = 0;
  for (int y = 300; y < 700; ++y) {
    if (conflict_colour(shot.at(kConflictBandX, y))) band_end = y;
    else if (band_end) break;
  }
  return band_end;
}

// The middle of the first conflicted row of the changes list; 0 when no conflicts section shows.
int first_conflict_row_y(const Screenshot& shot) {
  const int band_end = conflict_band_end(shot);
  return band_end ? band_end + 16 : 0;
}

// How many conflicted rows the changes list shows: the badges below the band; 0 without a band.
int conflict_rows_shown(const Screenshot& shot) {
  const int band_end = conflict_band_end(shot);
  if (!band_end) return 0;
  int rows = 0;
  bool in_badge = false;
  for (int y = band_end + 1; y < std::min(shot.height, band_end + kConflictRowsHeight); ++y) {
    const bool badge = conflict_badge_colour(shot.at(kConflictBadgeX, y));
    if (badge && !in_badge) ++rows;
    in_badge = badge;
  }
  return rows;
}

// Where the conflict view draws (the main view beside the side bar) and the changes list.
constexpr WindowRegion kMainView{200, 120, 540, 750};
constexpr WindowRegion kChangesList{745, 160, 310, 500};

// Three conflicted files resolved one per typing speed in the result editor.
void resolve_at_every_speed(const std::filesystem::path& repo, const std::string& label) {
  start_conflicting_merge(repo);
  ASSERT_EQ(unmerged_files(repo).size(), 3u);
  TypingWindow window(repo);
  ASSERT_TRUE(window.open()) << window.failure();
  for (int interval : kIntervalsMs) {
    SCOPED_TRACE("typed at " + std::to_string(interval) + " ms a key");
    const auto before = unmerged_files(repo);
    // The changes list shows the conflicts once the repository has opened and its status is read.
    int row_y = 0;
    wait_for(
        [&] {
          auto list = take_screenshot(window.id());
          row_y = list ? first_conflict_row_y(*list) : 0;
          return row_y != 0;
        },
        180s);
    if (!row_y) window.save_screenshot("window-typing-" + label + "-no-conflict-row");
    ASSERT_NE(row_y, 0) << "no conflicted row shows";
    auto graph = take_screenshot(window.id());
    ASSERT_TRUE(graph);
    ASSERT_TRUE(click_in_window(window.id(), kConflictRowX, row_y));
    // The conflict view replaces the graph, and has loaded the file into its result editor once
    // it stops changing.
    const bool opened = wait_for(
        [&] {
          auto shot = take_screenshot(window.id());
          return shot && shot->changed_share(*graph, kMainView.x, kMainView.y, kMainView.width, kMainView.height) > 0.02;
        },
        120s);
    if (!opened) window.save_screenshot("window-typing-" + label + "-no-conflict-view");
    ASSERT_TRUE(opened) << "the conflict view never opened";
    ASSERT_TRUE(wait_until_steady(window.id(), kMainView, 1s, 120s));
    const std::string typed = result_typed_at(interval);
    window.type_then_click(kResultX, kResultY, true, typed, std::chrono::milliseconds(interval), kMarkResolvedX,
                           kMarkResolvedY);
    std::set<std::string> after;
    const bool resolved = wait_for(
        [&] {
          after = unmerged_files(repo);
          return after.size() < before.size();
        },
        120s);
    if (!resolved) window.save_screenshot("window-typing-" + label + "-not-resolved");
    ASSERT_TRUE(resolved) << "no file was marked resolved";
    std::vector<std::string> done;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(done));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(read_text(repo / done[0]), typed) << done[0];
    // The page has read the status again: its list shows the conflicts left and has stopped
    // changing, so the next click lands on a row that stays.
    const int left = static_cast<int>(after.size());
    const bool listed = wait_for(
        [&] {
          auto shot = take_screenshot(window.id());
          return shot && conflict_rows_shown(*shot) == left;
        },
        120s);
    if (!listed) window.save_screenshot("window-typing-" + label + "-conflicts-not-listed");
    ASSERT_TRUE(listed) << "the changes list never showed " << left << " conflicted rows";
    if (left > 0) ASSERT_TRUE(wait_until_steady(window.id(), kChangesList, 1500ms, 120s));
  }
}

const std::vector<std::string> kConflicted = {"alpha.ini", "beta.ini", "gamma.ini"};

TEST(WindowTyping, CommitSubjectIsAllThatWasTypedOnASmallRepository) {
  TempFolder folder;
  make_history(folder.path() / "repo", 1, {}, false);
  commit_at_every_speed(folder.path() / "repo", "small");
}

TEST(WindowTyping, CommitSubjectIsAllThatWasTypedWithALongHistorysGraphOpen) {
  TempFolder folder;
  make_history(folder.path() / "repo", kLongHistory, {}, false);
  commit_at_every_speed(folder.path() / "repo", "long");
}

TEST(WindowTyping, MarkResolvedWritesAllThatWasTypedOnASmallRepository) {
  TempFolder folder;
  make_history(folder.path() / "repo", 1, kConflicted, true);
  resolve_at_every_speed(folder.path() / "repo", "small-conflict");
}

TEST(WindowTyping, MarkResolvedWritesAllThatWasTypedWithALongHistorysGraphOpen) {
  TempFolder folder;
  make_history(folder.path() / "repo", kLongHistory, kConflicted, true);
  resolve_at_every_speed(folder.path() / "repo", "long-conflict");
}

// Clicks after keys the page never reports as typed text (modifiers, keys the window or an input
// method takes) are not held: each Commit acts with its subject. How soon is measured by the window
// benchmarks (bench/window_typing.cpp).

struct CommitCase {
  const char* name;
  std::function<bool()> type;  // into the summary, which has the focus
  const char* subject;         // a regular expression
  const char* body;
};

bool type_keys(const std::string& text) { return type_text(text, 20ms); }

const CommitCase kCommitCases[] = {
    {"lower case", [] { return type_keys("lower case subject"); }, "lower case subject", ""},
    {"capitals with Shift", [] { return type_keys("Subject With Capitals #1"); }, "Subject With Capitals #1", ""},
    {"Ctrl+A, BackSpace, then lower case",
     [] { return type_keys("discarded") && press_control_key('a') && type_keys("\bafter select all"); },
     "after select all", ""},
    {"Ctrl+Q inside the text", [] { return type_keys("before") && press_keysym(XK_q, true) && type_keys(" after"); },
     "before after", ""},
    {"a dead key",
     [] { return type_keys("Caf") && press_keysym(XK_dead_acute) && type_keys("e"); }, "Caf\u00e9", ""},
    {"focus moved to the description",
     [] { return type_keys("Subject") && press_keysym(XK_Tab) && type_keys("Body line"); }, "Subject", "Body line"},
    {"a key held down until it repeats", [] { return type_keys("r") && hold_key(XK_a, 800ms); }, "ra{2,}", ""},
};

TEST(WindowTyping, ClicksAfterModifiersAndOtherUnreportedKeysAreNotHeld) {
  TempFolder folder;
  const auto repo = folder.path() / "repo";
  make_history(repo, 1, {}, false);
  write_file(repo / "staged.txt", "first\n");
  git_in(repo, {"add", "staged.txt"});
  ASSERT_TRUE(map_keysym(XK_dead_acute));
  TypingWindow window(repo);
  ASSERT_TRUE(window.open()) << window.failure();

  // The window's first click, into the summary, and 40 keys at 8 ms right after it: all shown,
  // with no wait given up on.
  ASSERT_TRUE(click_in_window(window.id(), kSummaryX, kSummaryY));
  const std::string forty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  auto echo = measure_key_echo(window.id(), kSummaryText, forty, 8ms);
  ASSERT_TRUE(echo) << "the summary never showed the keys";
  ASSERT_TRUE(press_control_key('a'));
  ASSERT_TRUE(type_keys("\b"));

  for (const CommitCase& c : kCommitCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(click_in_window(window.id(), kSummaryX, kSummaryY));
    ASSERT_TRUE(c.type());
    ASSERT_TRUE(wait_until_steady(window.id(), 1s, 120s));
    const std::string before = git_in(repo, {"rev-parse", "HEAD"});
    ASSERT_TRUE(click_in_window(window.id(), kCommitX, kCommitY));
    const bool committed = wait_for([&] { return git_in(repo, {"rev-parse", "HEAD"}) != before; }, 120s);
    if (!committed) window.save_screenshot("window-typing-unreported-no-commit");
    ASSERT_TRUE(committed) << "no commit was made";
    const std::string subject = git_in(repo, {"log", "-1", "--format=%s"});
    EXPECT_TRUE(std::regex_match(subject, std::regex(c.subject))) << subject;
    EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%b"}), c.body);
    ASSERT_TRUE(window.running()) << "the window has gone";
    stage_next_change(window, repo, std::string("after ") + c.name, "unreported");
  }
}

// A toolbar button clicked after a capital in the summary opens its dialog as after a lower-case
// letter; so does the repository's tab after Ctrl+T has opened a
// new one.
TEST(WindowTyping, ToolbarAndTabClicksAfterShiftOrCtrlAreNotHeld) {
  TempFolder folder;
  const auto repo = folder.path() / "repo";
  make_history(repo, 1, {}, false);
  TypingWindow window(repo);
  ASSERT_TRUE(window.open()) << window.failure();
  for (const char* typed : {"z", "X"}) {
    SCOPED_TRACE(std::string("typed ") + typed);
    ASSERT_TRUE(click_in_window(window.id(), kSummaryX, kSummaryY));
    ASSERT_TRUE(type_keys(std::string("\b") + typed));
    ASSERT_TRUE(wait_until_steady(window.id(), 1s, 120s));
    auto ms = measure_click_to_change(window.id(), kBranchButtonX, kBranchButtonY, kDialogArea, 120s);
    if (!ms) window.save_screenshot("window-typing-no-branch-dialog");
    ASSERT_TRUE(ms) << "the Branch dialog never opened";
    ASSERT_TRUE(press_keysym(XK_Escape));
    ASSERT_TRUE(wait_until_steady(window.id(), 1s, 120s));
  }
  ASSERT_TRUE(click_in_window(window.id(), kSummaryX, kSummaryY));
  ASSERT_TRUE(press_keysym(XK_t, true));
  ASSERT_TRUE(wait_until_steady(window.id(), 1s, 120s));
  auto back = measure_click_to_change(window.id(), kTabX, kTabY, kMainView, 120s);
  if (!back) window.save_screenshot("window-typing-tab-not-back");
  ASSERT_TRUE(back) << "the repository's tab did not come back";
}

// A page slow to take keys (each keydown keeps it busy for 40 ms): a click sent right after the
// keys acts on the field only once every key has reached it, and the page's handlers see the keys
// typed, Shift included, and nothing else (no marker key).
TEST(WindowTyping, ClickOnASlowPageComesAfterEveryKeyAndThePageSeesNoMarker) {
  SlowPage page(40ms);
  DesktopProcess& probe = page.probe;
  auto window = slow_page_window(probe);
  ASSERT_TRUE(window) << probe.out() << probe.err();
  ASSERT_TRUE(click_in_window(*window, kSlowFieldX, kSlowFieldY));
  ASSERT_TRUE(type_text(kSlowPageText, 8ms));
  ASSERT_TRUE(click_in_window(*window, kSlowOkX, kSlowOkY));
  ASSERT_TRUE(probe.wait_for_output("REPORT click", 60s)) << probe.out() << probe.err();
  EXPECT_NE(probe.out().find(kSlowPageReport), std::string::npos) << probe.out();
}

// A page slow to take mouse moves (each keeps it busy for 400 ms): WebKit sends the click into the
// field only once the move before it is done, but keys at once. Keys typed right after the click
// still go into the field it focused, the first one too.
TEST(WindowTyping, KeysTypedRightAfterAClickGoWhereTheClickPutTheFocus) {
  SlowPage page(0ms, 400ms);
  DesktopProcess& probe = page.probe;
  auto window = slow_page_window(probe);
  ASSERT_TRUE(window) << probe.out() << probe.err();
  ASSERT_TRUE(click_in_window(*window, kSlowFieldX, kSlowFieldY));
  ASSERT_TRUE(type_text("hello world", 8ms));
  ASSERT_TRUE(click_in_window(*window, kSlowOkX, kSlowOkY));
  ASSERT_TRUE(probe.wait_for_output("REPORT click", 60s)) << probe.out() << probe.err();
  EXPECT_NE(probe.out().find(R"(REPORT click {"value":"hello world",)"), std::string::npos) << probe.out();
}

}  // namespace
}  // namespace tolv::testing
