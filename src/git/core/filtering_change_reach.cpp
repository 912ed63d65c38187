#include "git/core/filtering_change_reach.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tolv::git {
namespace {

// The separators of an attributes line, as libgit2 reads one.
constexpr std::string_view kLineSpaces = " \t\r\v\f";
constexpr std::string_view kMacroPrefix = "[attr]";

bool sets_filtering_directly(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames{"text",   "eol",   "crlf", "ident",
                                                          "filter", "working-tree-encoding", "binary"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Attributes of git's own that change nothing of what a checkout writes.
bool is_plain_attribute(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames{
      "diff", "merge", "whitespace", "delta", "export-ignore", "export-subst", "encoding", "conflict-marker-size"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// "-text", "!eol", "eol=lf": the attribute's name.
std::string_view attribute_name(std::string_view token) {
  if (!token.empty() && (token.front() == '-' || token.front() == '!')) token.remove_prefix(1);
  return token.substr(0, token.find('='));
}

std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = text.find_first_not_of(kLineSpaces); at != std::string_view::npos;
       at = text.find_first_not_of(kLineSpaces, at)) {
    const std::size_t end = std::min(text.find_first_of(kLineSpaces, at), text.size());
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = path.find('/');
    parts.push_back(path.substr(0, end));
    if (end == std::string_view::npos) return parts;
    path.remove_prefix(end + 1);
  }
}

bool has_wildcard(std::string_view part) { return part.find_first_of("*?[\\") != std::string_view::npos; }

bool equal_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a file named `name` may match the last part of a pattern, `last`.
bool name_may_match(const std::string& last, std::string_view name) {
  if (!has_wildcard(last)) return equal_but_case(last, name);
  const std::string_view tail = std::string_view(last).substr(1);
  if (last.front() == '*' && !has_wildcard(tail)) {
    return name.size() >= tail.size() && equal_but_case(name.substr(name.size() - tail.size()), tail);
  }
  return ::fnmatch(last.c_str(), std::string(name).c_str(), FNM_CASEFOLD) != FNM_NOMATCH;
}

}  // namespace

bool defines_macro_of_plain_name(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    const std::size_t start = line.find_first_not_of(kLineSpaces);
    if (start == std::string_view::npos || !line.substr(start).starts_with(kMacroPrefix)) continue;
    const auto tokens = split_tokens(line.substr(start + kMacroPrefix.size()));
    if (!tokens.empty() && is_plain_attribute(tokens.front())) return true;
  }
  return false;
}

FilteringChangeReach::FilteringChangeReach(const std::vector<AttributesFileTexts>& files, ReachRules rules) {
  for (const auto& file : files) {
    rules.plain_names_may_be_macros = rules.plain_names_may_be_macros || defines_macro_of_plain_name(file.before) ||
                                      defines_macro_of_plain_name(file.after);
  }
  for (const auto& file : files) {
    if (file.before == file.after) continue;
    const std::string_view folder = std::string_view(file.path).substr(0, file.path.rfind('/') + 1);
    const auto before = split_lines(file.before);
    const auto after = split_lines(file.after);
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    for (std::size_t i = head; i < before.size() - tail; ++i) add_line(folder, before[i], rules);
    for (std::size_t i = head; i < after.size() - tail; ++i) add_line(folder, after[i], rules);
    if (all_) return;
  }
}

void FilteringChangeReach::add_line(std::string_view folder, std::string_view line, const ReachRules& rules) {
  const std::size_t start = line.find_first_not_of(kLineSpaces);
  if (start == std::string_view::npos || line[start] == '#') return;
  line.remove_prefix(start);
  const auto may_filter = [&](std::string_view name) {
    if (rules.plain_names_may_be_macros) return true;
    if (name == "filter") return rules.filter_drivers_defined;
    return sets_filtering_directly(name) || !is_plain_attribute(name);
  };
  if (line.starts_with(kMacroPrefix)) {
    const auto tokens = split_tokens(line.substr(kMacroPrefix.size()));
    if (tokens.empty()) return;
    all_ = all_ || (sets_filtering_directly(tokens.front()) && may_filter(tokens.front())) ||
           std::any_of(tokens.begin() + 1, tokens.end(), [&](std::string_view t) { return may_filter(attribute_name(t)); });
    return;
  }
  Reach reach{std::string(folder), {}, {}, false};
  std::string_view pattern;
  std::string_view names;
  if (line.front() == '"') {  // a quoted pattern: taken as matching every path of the folder
    std::size_t close = 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    names = close < line.size() ? line.substr(close + 1) : std::string_view();
    if (close >= line.size()) {
      patterns_.push_back(std::move(reach));
      return;
    }
  } else {
    const std::size_t end = std::min(line.find_first_of(kLineSpaces), line.size());
    pattern = line.substr(0, end);
    names = line.substr(end);
  }
  const auto tokens = split_tokens(names);
  if (std::none_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return may_filter(attribute_name(t)); })) {
    return;
  }
  if (pattern.empty() || pattern.front() == '!' || pattern.ends_with('/')) {
    patterns_.push_back(std::move(reach));
    return;
  }
  if (pattern.find('/') == std::string_view::npos) {
    reach.last = pattern;
  } else {
    if (pattern.front() == '/') pattern.remove_prefix(1);
    const auto parts = split_components(pattern);
    std::size_t literal = 0;
    while (literal < parts.size() && !parts[literal].empty() && !has_wildcard(parts[literal])) ++literal;
    if (literal == parts.size()) {
      reach.whole = true;
    } else {
      const bool any_depth = std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(literal), parts.end(),
                                         [](std::string_view p) { return p.empty() || p.find("**") != p.npos; });
      if (!any_depth) reach.last = parts.back();
    }
    reach.leading.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(literal));
  }
  if (std::all_of(reach.last.begin(), reach.last.end(), [](char c) { return c == '*'; })) reach.last.clear();
  patterns_.push_back(std::move(reach));
}

bool FilteringChangeReach::reaches(const Reach& reach, std::string_view path) {
  if (path.size() <= reach.folder.size() || !equal_but_case(path.substr(0, reach.folder.size()), reach.folder)) {
    return false;
  }
  std::string_view rest = path.substr(reach.folder.size());
  for (const std::string& folder : reach.leading) {
    const std::size_t end = rest.find('/');
    if (!equal_but_case(rest.substr(0, end), folder)) return false;
    if (end == std::string_view::npos) return reach.whole && &folder == &reach.leading.back();
    rest.remove_prefix(end + 1);
  }
  if (reach.whole) return false;
  return reach.last.empty() || name_may_match(reach.last, rest.substr(rest.rfind('/') + 1));
}

bool FilteringChangeReach::may_reach(std::string_view path) const {
  return all_ || std::any_of(patterns_.begin(), patterns_.end(), [&](const Reach& r) { return reaches(r, path); });
}

}  // namespace tolv::git
