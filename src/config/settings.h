#pragma once
// Named settings: the process environment first (a present value wins, even when empty),
// then an optional settings file, located and read once at the first need.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolv::config {

struct SettingsFile {
  std::optional<std::filesystem::path> path;  // present only when a file was read without error
  std::map<std::string, std::string> values;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Reads the real process environment; a value that is not valid UTF-8 reads as absent.
std::optional<std::string> process_env(const std::string& name);
// The same with any bytes: the variables that locate the settings file are paths, not text.
std::optional<std::string> raw_process_env(const std::string& name);

// Where the settings file may be, in the order tried; `env` answers the locating variables.
std::vector<std::filesystem::path> settings_candidates(const EnvLookup& env,
                                                       const std::optional<std::filesystem::path>& exe_dir);

// Builds the record from the first candidate that is a regular file.
SettingsFile load_settings_file(const EnvLookup& env, const std::optional<std::filesystem::path>& exe_dir);

// The once-loaded settings of one process (tests build their own). `location_env` answers the
// variables that locate the file; `env` when not given.
class SettingsStore {
 public:
  SettingsStore(EnvLookup env, std::optional<std::filesystem::path> exe_dir, EnvLookup location_env = {});
  std::optional<std::string> get(const std::string& name);
  const SettingsFile& file();

 private:
  EnvLookup env_;
  EnvLookup location_env_;
  std::optional<std::filesystem::path> exe_dir_;
  std::once_flag loaded_;
  SettingsFile file_;
};

// The process's own settings.
std::optional<std::string> get_setting(const std::string& name);
const SettingsFile& loaded_settings_file();

}  // namespace tolv::config
