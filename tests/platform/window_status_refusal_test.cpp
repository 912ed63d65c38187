// A read the back end refuses, in the real window: a repository whose index git split in two
// files (`git update-index --split-index`) opens in a tab with the refusal where the unstaged list
// would be, whole, naming the command that joins the index; no counts beside the lists or in the
// status bar, and Commit greyed with a summary typed. Once the user has joined the index with git,
// the page notices the change and the lists show, and Commit commits the staged file.
// The page's text is read as a user would take it: selected with three clicks and pasted from
// the primary selection; the rest from the window's picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop_process.h"
#include "platform/saved_tab_window.h"
#include "platform/typing_support.h"
#include "platform/window_places.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// Where the Changes panel draws (window coordinates at the 1400 by 900 start size): a point in the
// second line of the unstaged list, the list right of its icons down to the staged section's
// heading, the unstaged list's count badge, the staged list's below the refusal and below an
// unstaged list of one file, and the status bar's counts.
constexpr int kUnstagedTextX = 900, kUnstagedTextY = 236;
constexpr WindowRegion kUnstagedList{790, 200, 280, 141};
constexpr WindowRegion kUnstagedCount{868, 176, 30, 18};
constexpr WindowRegion kStagedCountBelowRefusal{850, 345, 26, 18};
constexpr WindowRegion kStagedCountBelowOneFile{850, 271, 26, 18};
constexpr WindowRegion kStatusCounts{92, 878, 100, 16};

// Whether every pixel of the region is within a small distance of its first: nothing is drawn
// on its background.
bool plain(const Screenshot& shot, const WindowRegion& region) {
  const std::uint32_t background = shot.at(region.x, region.y);
  for (int y = region.y; y < region.y + region.height; ++y) {
    for (int x = region.x; x < region.x + region.width; ++x) {
      const std::uint32_t pixel = shot.at(x, y);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((background >> shift) & 0xff)) > 24) {
          return false;
        }
      }
    }
  }
  return true;
}

// Whether the Commit button is drawn in its green (a greyed one is not).
bool commit_green(const Screenshot& shot) {
  const std::uint32_t pixel = shot.at(kCommitX - 60, kCommitY);
  const int red = static_cast<int>((pixel >> 16) & 0xff), green = static_cast<int>((pixel >> 8) & 0xff),
            blue = static_cast<int>(pixel & 0xff);
  return green > red + 40 && green > blue + 10 && green > 150;
}

// The rows of the region's lower part that are plain background, counted up from its bottom:
// the text drawn above them ended there, within the list.
int plain_rows_at_bottom(const Screenshot& shot, const WindowRegion& region) {
  int rows = 0;
  for (int y = region.y + region.height - 1; y >= region.y; --y, ++rows) {
    if (!plain(shot, {region.x, y, region.width, 1})) break;
  }
  return rows;
}

std::string head_of(const std::filesystem::path& repo) { return git_in(repo, {"rev-parse", "HEAD"}); }

TEST(WindowStatusRefusal, ASplitIndexShowsItsRefusalInPlaceOfTheListsUntilTheUserJoinsIt) {
  TempFolder folder;
  const auto repo = folder.path() / "split";
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  write_file(repo / "a.txt", "one\n");
  write_file(repo / "b.txt", "one\n");
  git_in(repo, {"add", "a.txt", "b.txt"});
  git_in(repo, {"commit", "-q", "-m", "Initial"});
  write_file(repo / "a.txt", "two\n");
  git_in(repo, {"add", "a.txt"});
  write_file(repo / "b.txt", "two\n");
  git_in(repo, {"update-index", "--split-index"});

  SavedTabWindow tab(repo, "split");
  const std::string failure = tab.open();
  ASSERT_EQ(failure, "");
  DesktopProcess& app = tab.app();
  const unsigned long id = tab.window();

  // A summary typed: Commit would be green if anything were staged.
  const std::string subject = "Committed once the index is joined";
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(subject, 20ms));
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
  auto refused = take_screenshot(id);
  ASSERT_TRUE(refused);
  save_png(*refused, std::filesystem::current_path() / "window-split-index-refused.png");

  ASSERT_TRUE(triple_click_in_window(id, kUnstagedTextX, kUnstagedTextY));
  std::this_thread::sleep_for(500ms);
  const std::optional<std::string> selected = primary_selection_text();
  ASSERT_TRUE(selected) << "nothing could be selected where the unstaged list would be";
  EXPECT_NE(selected->find("This repository's index is split in two files"), std::string::npos) << *selected;
  EXPECT_NE(selected->find("Run `git update-index --no-split-index` in the repository"), std::string::npos)
      << *selected;
  EXPECT_NE(selected->find("then try again"), std::string::npos) << *selected;
  EXPECT_GE(plain_rows_at_bottom(*refused, kUnstagedList), 10) << "the refusal runs to the list's lower edge";
  EXPECT_TRUE(plain(*refused, kUnstagedCount)) << "the unstaged list shows a count";
  EXPECT_TRUE(plain(*refused, kStagedCountBelowRefusal)) << "the staged list shows a count";
  EXPECT_TRUE(plain(*refused, kStatusCounts)) << "the status bar shows counts";
  EXPECT_FALSE(commit_green(*refused)) << "Commit is not greyed";

  // The user joins the index; the page notices the change by itself.
  git_in(repo, {"update-index", "--no-split-index"});
  std::optional<Screenshot> joined;
  const bool shown = wait_for(
      [&] {
        joined = take_screenshot(id);
        return joined && !plain(*joined, kUnstagedCount) && !plain(*joined, kStagedCountBelowOneFile) &&
               !plain(*joined, kStatusCounts) && commit_green(*joined);
      },
      120s);
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
  joined = take_screenshot(id);
  ASSERT_TRUE(joined);
  save_png(*joined, std::filesystem::current_path() / "window-split-index-joined.png");
  ASSERT_TRUE(shown) << "the lists, their counts and a green Commit never showed once the index was joined";

  const std::string before = head_of(repo);
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  ASSERT_TRUE(wait_for([&] { return head_of(repo) != before; }, 60s)) << "Commit made no commit";
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), subject);
  EXPECT_EQ(git_in(repo, {"show", "--format=", "--name-only", "HEAD"}), "a.txt");

  ASSERT_TRUE(send_close_request(id));
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.err();
}

}  // namespace
}  // namespace tolv::testing
