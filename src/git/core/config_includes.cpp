#include "git/core/config_includes.h"

#include <optional>
#include <string>

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one config text the way git's parser walks it, keeping the value of every variable named
// "path" in an include section.
class IncludeScanner {
 public:
  explicit IncludeScanner(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  std::vector<std::string> run() {
    while (!at_end()) {
      const char c = take();
      if (is_space(c)) continue;
      if (c == '#' || c == ';') {
        skip_line();
        continue;
      }
      if (c == '[') {
        if (!section_header()) break;
        continue;
      }
      if (!is_alpha(c)) break;
      if (!variable(c)) break;
    }
    return std::move(paths_);
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\n' : text_[at_]; }
  // A line feed at the end; "\r\n" as one line feed, as git reads it.
  char take() {
    if (at_end()) return '\n';
    const char c = text_[at_++];
    if (c == '\r' && !at_end() && text_[at_] == '\n') return text_[at_++];
    return c;
  }
  void skip_line() {
    while (!at_end() && take() != '\n') {
    }
  }

  // After "[": "[name]", "[name "subsection"]" or the old "[name.subsection]".
  bool section_header() {
    std::string name;
    for (;;) {
      if (at_end()) return false;
      const char c = take();
      if (c == ']') break;
      if (is_space(c)) return extended_header(std::move(name));
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return false;
      name += lower(c);
    }
    // An old-style subsection is part of the name: never an include section.
    include_section_ = name == "include";
    return true;
  }

  // After "[name ": a quoted subsection, then "]".
  bool extended_header(std::string name) {
    while (!at_end() && is_space(peek())) {
      if (take() == '\n') return false;
    }
    if (take() != '"') return false;
    for (;;) {
      if (at_end()) return false;
      char c = take();
      if (c == '\n') return false;
      if (c == '"') break;
      if (c == '\\') {
        if (at_end()) return false;
        c = take();
        if (c == '\n') return false;
      }
    }
    if (take() != ']') return false;
    include_section_ = name == "includeif";
    return true;
  }

  // From the name's first letter: "name", "name = value", a comment after either.
  bool variable(char first) {
    std::string name(1, lower(first));
    while (!at_end() && (is_alpha(peek()) || is_digit(peek()) || peek() == '-')) name += lower(take());
    while (!at_end() && is_blank(peek())) take();
    const char next = take();
    if (next == '\n') return true;  // a name alone: true, never a path
    if (next != '=') return false;
    auto value = this->value();
    if (!value) return false;
    if (include_section_ && name == "path" && !value->empty()) paths_.push_back(std::move(*value));
    return true;
  }

  // After "=": up to the line's end, quotes and escapes as git reads them.
  std::optional<std::string> value() {
    std::string value;
    bool quoted = false;
    std::size_t spaces = 0;  // blanks seen outside quotes, kept only when more text follows
    for (;;) {
      if (at_end()) {
        if (quoted) return std::nullopt;
        return value;
      }
      char c = take();
      if (c == '\n') {
        if (quoted) return std::nullopt;
        return value;
      }
      if (!quoted && (c == ';' || c == '#')) {
        skip_line();
        return value;
      }
      if (!quoted && is_space(c)) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (spaces > 0) {
        value.append(spaces, ' ');
        spaces = 0;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        c = take();
        if (c == '\n') continue;  // a continued line
        switch (c) {
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return std::nullopt;
        }
      }
      value += c;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool include_section_ = false;
  std::vector<std::string> paths_;
};

}  // namespace

std::vector<fs::path> config_include_paths(std::string_view text, const fs::path& config_file, const fs::path& home) {
  std::vector<fs::path> resolved;
  for (const std::string& path : IncludeScanner(text).run()) {
    if (path.starts_with("~/")) {
      if (home.empty()) continue;
      const std::size_t rest = path.find_first_not_of('/', 1);
      resolved.push_back(home / (rest == std::string::npos ? std::string() : path.substr(rest)));
      continue;
    }
    const fs::path named(path);
    resolved.push_back(named.is_absolute() ? named : config_file.parent_path() / named);
  }
  return resolved;
}

}  // namespace tolv::git
