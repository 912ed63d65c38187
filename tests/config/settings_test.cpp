/*
 * Checks how SettingsStore resolves a name: the injected environment lookup answers first, and a
 * miss falls through to a dotenv file found through variables such as TOLV_CONFIG_FILE or beside
 * the executable. Tests build the environment from a map and write the file into a temporary
 * folder, apart from the raw path test, which sets real process variables and unsets them at its
 * end. The file is loaded on the first miss and then kept, so the order of get calls, file changes
 * and file() within a test is part of what it checks.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "config/dotenv.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolv::config {
namespace {

// Searched for as part of a log line, because a logged line also carries a level and a target
// before this text.
constexpr const char* kParseWarning = "Studio configuration could not be parsed; check the selected .env file";

// The map moves into the closure, so the lookup owns its data and outlives the caller's temporary.
// An absent name gives nullopt and a name mapped to "" gives an empty string; the store treats the
// two differently.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// An ofstream does not create folders, so the parent is made first. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before a store reads it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Settings, EnvironmentWinsEvenWhenEmpty) {
  testing::TempDir dir;
  write_file(dir.path() / "s.env", "GITHUB_CLIENT_ID=from-file\nTOLV_AI_URL=http://127.0.0.1:1\n");
  SettingsStore store(env_of({{"TOLV_CONFIG_FILE", (dir.path() / "s.env").string()}, {"GITHUB_CLIENT_ID", ""}}),
                      std::nullopt);
  // Set but empty still counts as an answer, so from-file stays hidden. TOLV_AI_URL is absent from
  // the environment and comes from the file.
  EXPECT_EQ(store.get("GITHUB_CLIENT_ID"), "");
  EXPECT_EQ(store.get("TOLV_AI_URL"), "http://127.0.0.1:1");
  // Names are matched with their case, so the lowercase spelling misses in both places.
  EXPECT_EQ(store.get("github_client_id"), std::nullopt);
  EXPECT_EQ(store.get("MISSING"), std::nullopt);
}

TEST(Settings, FileIsNotReadWhileTheEnvironmentAnswers) {
  testing::TempDir dir;
  write_file(dir.path() / "s.env", "A=1\n");
  SettingsStore store(env_of({{"TOLV_CONFIG_FILE", (dir.path() / "s.env").string()}, {"A", "env"}}), std::nullopt);
  EXPECT_EQ(store.get("A"), "env");
  // Deleting the file after a hit shows that the hit did not load it; an earlier load would have
  // left file().path set.
  std::filesystem::remove(dir.path() / "s.env");
  EXPECT_EQ(store.get("B"), std::nullopt);  // first miss loads now: the file is gone
  EXPECT_FALSE(store.file().path.has_value());
}

TEST(Settings, LaterDefinitionWinsAndEmptyValuesStay) {
  testing::TempDir dir;
  // A is defined twice, once behind an export prefix. In double quotes a backslash and n become a
  // real newline, and a comment may follow the closing quote; single quotes are stripped.
  write_file(dir.path() / "s.env", "# comment\n\nexport A=first\nA=second\nEMPTY=\nQ=\"a b\\n\" # note\nS='x y'\n");
  SettingsStore store(env_of({{"TOLV_CONFIG_FILE", (dir.path() / "s.env").string()}}), std::nullopt);
  EXPECT_EQ(store.get("A"), "second");
  EXPECT_EQ(store.get("EMPTY"), "");
  EXPECT_EQ(store.get("Q"), "a b\n");
  EXPECT_EQ(store.get("S"), "x y");
  EXPECT_EQ(store.file().path, dir.path() / "s.env");
}

TEST(Settings, BadLineDiscardsTheWholeFileWithOneWarning) {
  testing::TempDir dir;
  write_file(dir.path() / "s.env", "A=1\nB=2\nthis line has no equals sign\n");
  // Warnings logged earlier in the same process would otherwise be counted below.
  testing::clear_captured_log();
  SettingsStore store(env_of({{"TOLV_CONFIG_FILE", (dir.path() / "s.env").string()}}), std::nullopt);
  // A=1 and B=2 are well formed and come before the bad line, yet neither survives: a parse
  // failure drops all entries, not just those after it.
  EXPECT_EQ(store.get("A"), std::nullopt);
  EXPECT_EQ(store.get("B"), std::nullopt);
  EXPECT_FALSE(store.file().path.has_value());
  auto lines = testing::captured_log_lines();
  // Two lookups have missed by now, so a count of one shows that the failed load is remembered and
  // not tried again for each name.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(kParseWarning) != std::string::npos; }),
            1);
  EXPECT_TRUE(testing::log_contains("warning tolv_studio::config: "));
}

TEST(Settings, InvalidUtf8FileIsRejected) {
  // The three failures have different causes: bytes that are not UTF-8, a quote that is never
  // closed, and a name that starts with a digit. Empty text is a valid file without entries.
  EXPECT_FALSE(parse_dotenv("A=\xff\xfe\n").ok());
  EXPECT_FALSE(parse_dotenv("A=\"unterminated\n").ok());
  EXPECT_FALSE(parse_dotenv("1A=x\n").ok());
  EXPECT_TRUE(parse_dotenv("").ok());
}

TEST(Settings, CandidateOrder) {
  testing::TempDir dir;
  auto exe_dir = dir.path() / "bin";
  auto appdata = dir.path() / "appdata";
  write_file(exe_dir / ".env", "WHERE=exe\n");
  write_file(appdata / "com.tolv.studio" / ".env", "WHERE=appdata\n");

  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> where;
  };
  std::filesystem::create_directories(dir.path() / "folder.env");
  // A configuration folder is tried at com.tolv.studio/.env before the .env in exe_dir. Once
  // TOLV_CONFIG_FILE is present, even empty or naming a missing file or a folder, no other place
  // is tried, so those cases expect nullopt rather than exe.
  const Case cases[] = {
      {{{"APPDATA", appdata.string()}}, "appdata"},
      {{{"APPDATA", (dir.path() / "nothing").string()}}, "exe"},
      {{{"TOLV_CONFIG_FILE", ""}, {"APPDATA", appdata.string()}}, std::nullopt},
      {{{"TOLV_CONFIG_FILE", (dir.path() / "missing.env").string()}}, std::nullopt},
      {{{"TOLV_CONFIG_FILE", (dir.path() / "folder.env").string()}}, std::nullopt},
      {{{"XDG_CONFIG_HOME", appdata.string()}}, "appdata"},
      {{{"HOME", (dir.path() / "home").string()}}, "exe"},
  };
  for (const auto& c : cases) {
    SettingsStore store(env_of(c.env), exe_dir);
    // The failure text names the first key of the map, so every case needs at least one variable.
    EXPECT_EQ(store.get("WHERE"), c.where) << c.env.begin()->first;
  }
  // A folder in the first place passes over to the next.
  testing::TempDir other;
  std::filesystem::create_directories(other.path() / "com.tolv.studio" / ".env");
  SettingsStore store(env_of({{"APPDATA", other.path().string()}}), exe_dir);
  EXPECT_EQ(store.get("WHERE"), "exe");
}

TEST(Settings, LocatingVariablesAreRawPathsWhileValuesMustBeText) {
  testing::TempDir dir;
  const auto file = dir.path() / "settings-\xff.env";  // a file name that is not UTF-8
  write_file(file, "TOLV_SETTINGS_TEST_VALUE=from-file\n");
  ::setenv("TOLV_CONFIG_FILE", file.c_str(), 1);
  ::setenv("TOLV_SETTINGS_TEST_VALUE", "\xfe", 1);  // present, but not text: the file answers
  // The plain lookup treats a value that is not UTF-8 as absent, so the store needs the raw one to
  // find a file whose name holds the byte 0xff.
  SettingsStore store(process_env, std::nullopt, raw_process_env);
  EXPECT_EQ(store.get("TOLV_SETTINGS_TEST_VALUE"), "from-file");
  EXPECT_EQ(store.file().path, file);
  ::unsetenv("TOLV_CONFIG_FILE");
  ::unsetenv("TOLV_SETTINGS_TEST_VALUE");
}

TEST(Settings, ConcurrentFirstLookupsLoadOnce) {
  testing::TempDir dir;
  write_file(dir.path() / "s.env", "A=1\n");
  // Atomic because the lookup below is called from the worker threads.
  std::atomic<int> config_reads{0};
  auto base = env_of({{"TOLV_CONFIG_FILE", (dir.path() / "s.env").string()}});
  SettingsStore store(
      [&](const std::string& name) {
        if (name == "TOLV_CONFIG_FILE") ++config_reads;
        return base(name);
      },
      std::nullopt);
  std::vector<std::thread> threads;
  // All eight threads miss in the environment and race for the first load. Each must still see the
  // loaded value, so a late thread has to wait for the load rather than report a miss.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(store.get("A"), "1"); });
  // Joining comes before the count is read, and before the store the threads hold by reference is
  // destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(config_reads.load(), 1);  // the file is located once
}

}  // namespace
}  // namespace tolv::config
