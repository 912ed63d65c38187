#include "config/dotenv.h"

#include <cctype>

#include "json/encode.h"

namespace tolv::config {
namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Only a comment may follow a closing quote.
bool rest_is_comment(std::string_view rest) {
  rest = trim_left(trim_right(rest));
  return rest.empty() || rest.front() == '#';
}

Result<std::string> parse_value(std::string_view raw) {
  raw = trim_left(raw);
  if (raw.empty()) return std::string();
  if (raw.front() == '\'') {
    auto close = raw.find('\'', 1);
    if (close == std::string_view::npos || !rest_is_comment(raw.substr(close + 1))) return fail("unterminated quote");
    return std::string(raw.substr(1, close - 1));
  }
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        if (!rest_is_comment(raw.substr(i + 1))) return fail("text after closing quote");
        return value;
      }
      if (c == '\\' && i + 1 < raw.size()) {
        char next = raw[++i];
        switch (next) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
          default: value += '\\'; value += next;
        }
        continue;
      }
      value += c;
    }
    return fail("unterminated quote");
  }
  auto comment = raw.find(" #");
  if (comment != std::string_view::npos) raw = raw.substr(0, comment);
  return std::string(trim_right(raw));
}

}  // namespace

Result<SettingPairs> parse_dotenv(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("settings file is not valid UTF-8");
  SettingPairs pairs;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    line = trim_left(trim_right(line));
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim_left(line.substr(7));
    std::size_t end = 0;
    if (line.empty() || !is_name_start(line.front())) return fail("line " + std::to_string(line_number) + ": invalid name");
    while (end < line.size() && is_name_char(line[end])) ++end;
    std::string name(line.substr(0, end));
    std::string_view rest = trim_left(line.substr(end));
    if (rest.empty() || rest.front() != '=') return fail("line " + std::to_string(line_number) + ": expected '='");
    auto value = parse_value(rest.substr(1));
    if (!value) return fail("line " + std::to_string(line_number) + ": " + value.error());
    pairs.emplace_back(std::move(name), std::move(value.value()));
  }
  return pairs;
}

}  // namespace tolv::config
