#include "git/core/libgit2_setting_hold.h"

#include <array>
#include <cstddef>
#include <mutex>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

constexpr std::size_t kWindowSize = 2 * 1024 * 1024;
constexpr std::size_t kMappedLimit = 8 * 1024 * 1024;

// libgit2's own values, saved by the first hold and put back by the last.
using Saved = std::array<std::size_t, 2>;

struct Switch {
  void (*hold)(Saved& saved);
  void (*restore)(const Saved& saved);
};

void hold_small_windows(Saved& saved) {
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &saved[0]);
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_MAPPED_LIMIT, &saved[1]);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, kWindowSize);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, kMappedLimit);
}

void restore_windows(const Saved& saved) {
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, saved[0]);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, saved[1]);
}

// libgit2 has no getter for its cache switch; it is on unless a hold turned it off.
void hold_cache_off(Saved&) { git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0); }
void restore_cache(const Saved&) { git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 1); }

// By `Libgit2Setting`, in its order.
constexpr std::array<Switch, 2> kSwitches{{{hold_small_windows, restore_windows}, {hold_cache_off, restore_cache}}};

struct Holders {
  std::mutex mutex;
  int count = 0;
  Saved saved{};
};

Holders& holders_of(Libgit2Setting setting) {
  static std::array<Holders, kSwitches.size()> shared;
  return shared[static_cast<std::size_t>(setting)];
}

}  // namespace

Libgit2SettingHold::Libgit2SettingHold(Libgit2Setting setting) : setting_(setting) {
  Holders& holders = holders_of(setting_);
  std::lock_guard lock(holders.mutex);
  if (holders.count++ == 0) kSwitches[static_cast<std::size_t>(setting_)].hold(holders.saved);
}

Libgit2SettingHold::~Libgit2SettingHold() {
  Holders& holders = holders_of(setting_);
  std::lock_guard lock(holders.mutex);
  if (--holders.count == 0) kSwitches[static_cast<std::size_t>(setting_)].restore(holders.saved);
}

}  // namespace tolv::git
