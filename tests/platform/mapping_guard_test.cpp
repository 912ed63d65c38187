// Suites: MappingGuard, MappingGuardDeathTest
#include "platform/mapping_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_mapping.h"
#include "support/temp_dir.h"
#include "util/regular_file.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;

// A file of a few pages, mapped, then cut short: reading its lost pages faults.
struct CutShortMapping {
  testing::TempDir dir;
  fs::path path = dir.path() / "mapped";
  FileMapping mapping = [&] {
    std::ofstream(path, std::ios::binary) << std::string(4 * 4096, 'x');
    auto file = RegularFile::open(path);
    EXPECT_TRUE(file);
    auto mapped = FileMapping::map(*file);
    EXPECT_TRUE(mapped);
    return std::move(*mapped);
  }();
  void cut_short() { fs::resize_file(path, 100); }
};

unsigned char read_at(const FileMapping& mapping, std::size_t offset) {
  return *static_cast<const volatile unsigned char*>(mapping.data() + offset);
}

TEST(MappingGuard, AReadOfLostPagesEndsTheReadAgainAndAgain) {
  CutShortMapping file;
  unsigned char seen = 0;
  EXPECT_TRUE(read_guarded(file.mapping.data(), file.mapping.size(), [&] { seen = read_at(file.mapping, 3 * 4096); }));
  EXPECT_EQ(seen, 'x');
  file.cut_short();
  // Each fault leaves the thread ready for the next guarded read: the handler leaves no signal
  // blocked, which would make the next fault end the process.
  for (int round = 0; round < 3; ++round) {
    bool finished = false;
    EXPECT_FALSE(read_guarded(file.mapping.data(), file.mapping.size(), [&] {
      seen = read_at(file.mapping, 2 * 4096);
      finished = true;
    }));
    EXPECT_FALSE(finished);
  }
  // The page the file still reaches reads as before.
  EXPECT_TRUE(read_guarded(file.mapping.data(), file.mapping.size(), [&] { seen = read_at(file.mapping, 0); }));
  EXPECT_EQ(seen, 'x');
}

// A death test's child that hangs is ended by SIGALRM after this long, which fails the test.
constexpr unsigned kDeathLimitSeconds = 60;

// Each death test's child is a new process that runs its test alone, so the guard is not yet
// installed there, and it starts from SIGBUS's default action: what the guard does is then its
// own, not that of a handler some runtime installed before it (AddressSanitizer installs one,
// which reports the fault and exits with its own code).
void run_each_child_in_a_new_process() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
void start_child_from_default_bus_action() {
  ::alarm(kDeathLimitSeconds);
  std::signal(SIGBUS, SIG_DFL);
}

TEST(MappingGuardDeathTest, AFaultOutsideTheGuardedRangeStillEndsTheProcess) {
  // The child runs this test alone in a new process: a fork of this one could inherit a lock
  // another thread holds.
  run_each_child_in_a_new_process();
  CutShortMapping file;
  CutShortMapping other;
  other.cut_short();
  // A guarded read of one mapping that faults on another, and an unguarded read: SIGBUS as ever.
  EXPECT_EXIT(
      {
        start_child_from_default_bus_action();
        read_guarded(file.mapping.data(), file.mapping.size(), [&] { (void)read_at(other.mapping, 2 * 4096); });
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        start_child_from_default_bus_action();
        (void)read_at(other.mapping, 2 * 4096);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST(MappingGuardDeathTest, ASentSignalLeavesTheGuardInPlace) {
  run_each_child_in_a_new_process();
  CutShortMapping file;
  file.cut_short();
  // The child sends itself SIGBUS from outside any read, then reads the lost pages guarded: the
  // read ends, and the child with it only if the guard was lost.
  EXPECT_EXIT(
      {
        start_child_from_default_bus_action();
        (void)read_guarded(file.mapping.data(), file.mapping.size(), [&] { (void)read_at(file.mapping, 0); });
        for (int sent = 0; sent < 2; ++sent) {
          kill(getpid(), SIGBUS);
          raise(SIGBUS);
        }
        const bool finished = read_guarded(file.mapping.data(), file.mapping.size(),
                                           [&] { (void)read_at(file.mapping, 2 * 4096); });
        std::_Exit(finished ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs a guarded read of `mapping`'s first page far down the stack, so the calls after it leave
// the frame it used as it was.
[[gnu::noinline]] bool read_deep_in_the_stack(const FileMapping& mapping) {
  volatile char padding[64 * 1024];
  padding[0] = 0;
  unsigned char seen = 0;
  const bool finished = read_guarded(mapping.data(), mapping.size(), [&] { seen = read_at(mapping, 0); });
  return finished && seen == 'x' && padding[0] == 0;
}

TEST(MappingGuardDeathTest, AFinishedReadGuardsNothingAfterwards) {
  run_each_child_in_a_new_process();
  CutShortMapping file;
  file.cut_short();
  // A fault in the range a finished read guarded ends the process: the finished read's frame is
  // gone, and a jump back into it would end that read a second time.
  EXPECT_EXIT(
      {
        start_child_from_default_bus_action();
        volatile int ended = 0;
        const bool finished = read_deep_in_the_stack(file.mapping);
        ended = ended + 1;
        if (ended > 1) std::_Exit(3);
        if (!finished) std::_Exit(4);
        (void)read_at(file.mapping, 2 * 4096);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace tolv::platform
