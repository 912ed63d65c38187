// Opening a terminal window: the order of the candidates, with fake terminals on PATH.
#include "platform/terminal_launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive this object; the string
  // literals used here do. The old value is copied before the change, as setenv or unsetenv may
  // invalidate what getenv returned.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Fake terminal programs that record their name, working folder and argument count.
class FakeTerminals {
 public:
  FakeTerminals() {
    fs::create_directories(bin());
    fs::create_directories(folder());
  }
  fs::path bin() const { return temp_.path() / "bin"; }
  // The quote and the spaces would break a path pasted unquoted into a shell command.
  fs::path folder() const { return temp_.path() / "it's a project"; }
  fs::path record() const { return temp_.path() / "record.txt"; }

  void add(const std::string& name) const {
    fs::path program = bin() / name;
    // printf repeats its format for each argument, so the record has three lines: name, working
    // folder, argument count. It is written to a .tmp file and then renamed, so a reader that sees
    // record.txt sees it whole. mv is given by its full path because PATH holds only the fakes'
    // folder during a test.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$PWD\" \"$#\" > \"" << record().string()
                           << ".tmp\" && /bin/mv \"" << record().string() << ".tmp\" \"" << record().string() << "\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // The recorded lines once the fake has run.
  std::vector<std::string> wait_record() const {
    // Gives up after about 3 s; with no record the result is empty, so the comparison in the test
    // fails instead of hanging.
    for (int i = 0; i < 300 && !fs::exists(record()); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  testing::TempDir temp_;
};

TEST(TerminalLauncher, CandidatesStartWithTerminalAndEndWithXterm) {
  {
    ScopedEnv terminal("TERMINAL", "my-term");
    EXPECT_EQ(terminal_candidates(), (std::vector<std::string>{"my-term", "x-terminal-emulator", "gnome-terminal",
                                                               "konsole", "xfce4-terminal", "xterm"}));
  }
  // With TERMINAL unset nothing is put before the fixed names.
  ScopedEnv terminal("TERMINAL", std::nullopt);
  EXPECT_EQ(terminal_candidates().front(), "x-terminal-emulator");
}

TEST(TerminalLauncher, StartsThePreferredTerminalInTheFolder) {
  FakeTerminals fakes;
  fakes.add("my-term");
  fakes.add("xterm");
  // PATH is replaced, not extended, so a terminal installed on the machine can't be started
  // instead of a fake.
  ScopedEnv path("PATH", fakes.bin().string());
  ScopedEnv terminal("TERMINAL", "my-term");
  ASSERT_TRUE(open_terminal_window(fakes.folder()));
  // The "0" shows that the folder comes as the working directory and not as an argument.
  EXPECT_EQ(fakes.wait_record(), (std::vector<std::string>{"my-term", fakes.folder().string(), "0"}));
}

TEST(TerminalLauncher, FallsBackToXtermWhenNothingElseStarts) {
  FakeTerminals fakes;
  fakes.add("xterm");
  ScopedEnv path("PATH", fakes.bin().string());
  // None of the candidates before xterm exists in the fakes' folder, so each has to fail before
  // the last one runs.
  ScopedEnv terminal("TERMINAL", "not-installed-term");
  ASSERT_TRUE(open_terminal_window(fakes.folder()));
  EXPECT_EQ(fakes.wait_record(), (std::vector<std::string>{"xterm", fakes.folder().string(), "0"}));
}

TEST(TerminalLauncher, ReportsTheLastStartFailureAndMissingFolders) {
  FakeTerminals fakes;
  ScopedEnv path("PATH", fakes.bin().string());
  ScopedEnv terminal("TERMINAL", std::nullopt);
  auto none = open_terminal_window(fakes.folder());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not open Windows Terminal or PowerShell: No such file or directory (os error 2)");

  // With a terminal that could start, the missing folder is the only reason left for a failure.
  fakes.add("xterm");
  auto gone = open_terminal_window(fakes.folder() / "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Repository directory does not exist: " + (fakes.folder() / "gone").string());
  EXPECT_FALSE(fs::exists(fakes.record()));
}

}  // namespace
}  // namespace tolv
