#include "config/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/dotenv.h"
#include "json/encode.h"
#include "logging/log.h"
#include "logging/log_targets.h"

namespace tolv::config {
namespace {

constexpr const char* kAppFolder = "com.tolv.studio";

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool is_regular_candidate(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);  // follows links
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> raw_process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::filesystem::path> settings_candidates(const EnvLookup& env,
                                                       const std::optional<std::filesystem::path>& exe_dir) {
  if (auto explicit_file = env("TOLV_CONFIG_FILE")) return {std::filesystem::path(*explicit_file)};
  std::vector<std::filesystem::path> candidates;
  if (auto appdata = env("APPDATA")) {
    candidates.push_back(std::filesystem::path(*appdata) / kAppFolder / ".env");
  } else if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    candidates.push_back(std::filesystem::path(*xdg) / kAppFolder / ".env");
  } else if (auto home = env("HOME"); home && !home->empty()) {
    candidates.push_back(std::filesystem::path(*home) / ".config" / kAppFolder / ".env");
  }
  if (exe_dir) candidates.push_back(*exe_dir / ".env");
  return candidates;
}

SettingsFile load_settings_file(const EnvLookup& env, const std::optional<std::filesystem::path>& exe_dir) {
  for (const auto& candidate : settings_candidates(env, exe_dir)) {
    if (candidate.empty() || !is_regular_candidate(candidate)) continue;
    std::ifstream input(candidate, std::ios::binary);
    std::stringstream text;
    if (input) text << input.rdbuf();
    auto pairs = input ? parse_dotenv(text.str()) : Result<SettingPairs>(fail("cannot open"));
    if (!pairs) {
      log::warn(kConfigLogTarget, "Studio configuration could not be parsed; check the selected .env file");
      return {};
    }
    SettingsFile file{candidate, {}};
    for (auto& [name, value] : pairs.value()) file.values[name] = std::move(value);
    return file;
  }
  return {};
}

SettingsStore::SettingsStore(EnvLookup env, std::optional<std::filesystem::path> exe_dir, EnvLookup location_env)
    : env_(std::move(env)), location_env_(location_env ? std::move(location_env) : env_), exe_dir_(std::move(exe_dir)) {}

std::optional<std::string> SettingsStore::get(const std::string& name) {
  if (auto value = env_(name)) return value;
  const auto& values = file().values;
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

const SettingsFile& SettingsStore::file() {
  std::call_once(loaded_, [this] { file_ = load_settings_file(location_env_, exe_dir_); });
  return file_;
}

namespace {
SettingsStore& process_settings() {
  static SettingsStore store(process_env, executable_dir(), raw_process_env);
  return store;
}
}  // namespace

std::optional<std::string> get_setting(const std::string& name) { return process_settings().get(name); }

const SettingsFile& loaded_settings_file() { return process_settings().file(); }

}  // namespace tolv::config
