#include "git/history/blame_porcelain.h"

#include <charconv>
#include <cstdint>

namespace tolv::git {
namespace {

constexpr std::size_t kIdLength = 40;

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The next line of `text` from `pos` (without its "\n"); `pos` moves past it.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  std::string_view line = text.substr(pos, stop - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  return line;
}

// "<id> <original line> <final line>[ <lines in group>]": the id and the final line number.
bool read_entry_header(std::string_view line, std::string_view& id, std::uint64_t& final_line) {
  if (line.size() <= kIdLength || line[kIdLength] != ' ' || !is_lower_hex(line.substr(0, kIdLength))) return false;
  std::string_view rest = line.substr(kIdLength + 1);
  const std::size_t gap = rest.find(' ');
  if (gap == std::string_view::npos) return false;
  rest.remove_prefix(gap + 1);
  const char* end = rest.data() + rest.size();
  auto [stop, error] = std::from_chars(rest.data(), end, final_line);
  if (error != std::errc() || final_line == 0 || (stop != end && *stop != ' ')) return false;
  id = line.substr(0, kIdLength);
  return true;
}

}  // namespace

std::vector<std::string_view> blamed_commits(std::string_view porcelain, std::size_t line_count) {
  std::vector<std::string_view> commits(line_count);
  std::size_t pos = 0;
  while (pos < porcelain.size()) {
    std::string_view id;
    std::uint64_t final_line = 0;
    if (!read_entry_header(next_line(porcelain, pos), id, final_line)) continue;
    if (final_line <= line_count) commits[final_line - 1] = id;
    // The commit's details, then the line itself behind a tab.
    while (pos < porcelain.size() && !next_line(porcelain, pos).starts_with('\t')) {
    }
  }
  return commits;
}

}  // namespace tolv::git
