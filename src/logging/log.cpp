/*
 * Decides which log events are written and sends them to one process-wide spdlog logger. A filter
 * text is split into directives, and the one with the longest matching target sets the threshold
 * for an event. Installing stores logger and filter together under a mutex, then publishes a
 * pointer that enabled and write read without locking. Before that pointer is set, enabled answers
 * false and write returns at once. Callers check enabled first, because write does not apply the
 * filter itself.
 */
#include "logging/log.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tolv::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  // Only the exact names count, so "warning" is no level, and parse_filter takes it as a target
  // when it stands alone.
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// A target matches a directive when the directive is a whole-segment prefix of it.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  // The rest must be empty or start with "::", so "a::git" matches "a::git::x" but not
  // "a::github".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

struct Subscriber {
  std::shared_ptr<spdlog::logger> logger;
  Filter filter;
};

// The one process-wide subscriber, set once at start-up and never replaced.
struct SubscriberSlot {
  std::mutex mutex;
  // Owns the subscriber; current points to the same object, so owner must not be reset while
  // events can still be logged.
  std::unique_ptr<Subscriber> owner;
  std::atomic<Subscriber*> current{nullptr};
};

SubscriberSlot& subscriber_slot() {
  // Built on first use, and C++ makes that thread-safe, so there is no start-up order to keep.
  static SubscriberSlot slot;
  return slot;
}

Filter filter_from_env() {
  const char* value = std::getenv("SPDLOG_LEVEL");
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  return Filter(parse_filter(value ? value : ""));
}

bool colour_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR turns colour off only when it is set and not empty; otherwise the sink decides.
  return !(no_color && *no_color);
}

template <class Sink>
bool install_console() {
  auto sink = std::make_shared<Sink>(colour_wanted() ? spdlog::color_mode::automatic
                                                              : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("tolv", std::move(sink));
  return install(std::move(logger), filter_from_env());
}

}  // namespace

std::vector<Directive> parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    // Without a comma, find gives npos: substr then takes the whole rest, and the next step
    // empties text, which ends the loop.
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    auto equals = part.find('=');
    if (equals == std::string_view::npos) {
      // Level names are tried before targets, so a target called "debug" needs the form
      // "debug=trace".
      if (auto level = parse_level(part)) {
        directives.push_back({"", *level});
      } else if (valid_target(part)) {
        directives.push_back({std::string(part), Level::Trace});  // a bare target enables all its events
      }
      continue;
    }
    auto target = trim(part.substr(0, equals));
    auto level = parse_level(trim(part.substr(equals + 1)));
    // Both sides must be valid: "=info" has no target and "a=b=info" has the level text "b=info",
    // so both are dropped.
    if (level && valid_target(target)) directives.push_back({std::string(target), *level});
  }
  return directives;
}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!directive.target.empty() && !target_matches(target, directive.target)) continue;
    // The longest target wins, and >= lets a later directive replace an earlier one of equal
    // length. With "a=warn,a::b=debug", the target "a::b::c" gets Debug and "a::x" gets Warn.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  // With no matching directive, only errors pass.
  Level threshold = best ? best->level : Level::Error;
  return threshold != Level::Off && level >= threshold;
}

bool install(std::shared_ptr<spdlog::logger> logger, Filter filter) {
  // The logger itself lets all levels through, so the filter alone decides what is dropped.
  logger->set_level(spdlog::level::trace);
  // The Z in the pattern is literal text, so the time must be formatted as UTC for it to be true.
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  logger->flush_on(spdlog::level::trace);
  auto& slot = subscriber_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.owner) return false;
  slot.owner = std::make_unique<Subscriber>(Subscriber{std::move(logger), std::move(filter)});
  // The release store pairs with the acquire loads in enabled and write, so a thread that sees the
  // pointer also sees a complete subscriber.
  slot.current.store(slot.owner.get(), std::memory_order_release);
  return true;
}

bool install_stdout_from_env() {
  return install_console<spdlog::sinks::ansicolor_stdout_sink_mt>();
}

bool install_stderr_from_env() {
  return install_console<spdlog::sinks::ansicolor_stderr_sink_mt>();
}

bool enabled(std::string_view target, Level level) {
  Subscriber* subscriber = subscriber_slot().current.load(std::memory_order_acquire);
  return subscriber && subscriber->filter.enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
  Subscriber* subscriber = subscriber_slot().current.load(std::memory_order_acquire);
  if (!subscriber) return;
  subscriber->logger->log(to_spdlog(level), "{}: {}", target, message);
}

}  // namespace tolv::log
