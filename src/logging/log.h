#pragma once
// Structured logging by target (module path) and level, filtered like "tolv_studio::git=debug,info".
// Until a sink is installed every event is discarded (the console chat installs none).
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace tolv::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error, Off };

struct Directive {
  std::string target;  // empty: applies to every target
  Level level;
};

// Parses a comma-separated filter; invalid directives are ignored.
std::vector<Directive> parse_filter(std::string_view text);

class Filter {
 public:
  explicit Filter(std::vector<Directive> directives);
  bool enabled(std::string_view target, Level level) const;

 private:
  std::vector<Directive> directives_;
};

// Installs the process's one log subscriber; false when one is installed already.
bool install(std::shared_ptr<spdlog::logger> logger, Filter filter);
// Standard output (window mode) or standard error (command host), filter from SPDLOG_LEVEL.
bool install_stdout_from_env();
bool install_stderr_from_env();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void event(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Error, format, std::forward<Args>(args)...);
}

}  // namespace tolv::log
