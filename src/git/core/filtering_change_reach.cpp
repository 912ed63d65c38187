/*
 * Decides which paths may be written differently by a checkout after attributes files change, from
 * the text of each file before and after. The constructor first gathers facts that hold across all
 * the files, such as macros and lines that may ask for CRLF, then turns each changed line into a
 * Reach: a folder, literal leading parts and a last-part pattern. may_reach tests a path against
 * those. In doubt the answer leans to yes: a pattern that is hard to read is widened to its
 * folder, and an unknown attribute name is taken as a possible macro.
 */
#include "git/core/filtering_change_reach.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace tolv::git {
namespace {

bool equal_but_case(std::string_view a, std::string_view b);

// The separators of an attributes line, as libgit2 reads one.
constexpr std::string_view kLineSpaces = " \t\r\v\f";
constexpr std::string_view kMacroPrefix = "[attr]";

// Names that affect the written content by themselves. "binary" is git's built-in macro, which
// includes -text.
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

// "eol=crlf": the value an attribute is set to, else empty.
std::string_view attribute_value(std::string_view token) {
  const std::size_t equals = token.find('=');
  return equals == std::string_view::npos ? std::string_view() : token.substr(equals + 1);
}

// A line-ending attribute that cannot ask for CRLF endings itself: text in any state, crlf (the
// old spelling of text), binary (-text and more), eol other than crlf.
bool is_lf_line_ending_token(std::string_view token) {
  const std::string_view name = attribute_name(token);
  if (name == "text" || name == "crlf" || name == "binary") return true;
  // A bare "eol" or "-eol" has an empty value and so counts as not asking for CRLF.
  return name == "eol" && !equal_but_case(attribute_value(token), "crlf");
}

// The tokens are views into `text`, which must outlive them. For " *.c\ttext  eol=lf" they are
// "*.c", "text" and "eol=lf".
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

// A final newline adds no empty line: "a\nb\n" gives "a" and "b". A "\r" stays on its line, where
// the tokenizer treats it as a separator, but the comparison of old and new lines sees it as a
// difference.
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

// Empty parts are kept, so "a//b" gives "a", "" and "b"; reach_of stops its literal prefix at an
// empty part.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = path.find('/');
    parts.push_back(path.substr(0, end));
    if (end == std::string_view::npos) return parts;
    path.remove_prefix(end + 1);
  }
}

// The backslash counts as a wildcard because an escaped name cannot be compared letter for letter.
bool has_wildcard(std::string_view part) { return part.find_first_of("*?[\\") != std::string_view::npos; }

// The casts matter: std::tolower is undefined for a negative char, which bytes of non-ASCII names
// can be.
bool equal_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a file named `name` may match the last part of a pattern, `last`.
bool name_may_match(const std::string& last, std::string_view name) {
  // An empty `last` ends here too, so front() and substr(1) below have a character to work on.
  if (!has_wildcard(last)) return equal_but_case(last, name);
  const std::string_view tail = std::string_view(last).substr(1);
  // A lone leading star is a plain suffix test: "*.txt" compares ".txt" with the end of
  // "README.TXT" and matches.
  if (last.front() == '*' && !has_wildcard(tail)) {
    return name.size() >= tail.size() && equal_but_case(name.substr(name.size() - tail.size()), tail);
  }
  // Compared with FNM_NOMATCH rather than 0, so that a pattern fnmatch reports an error for counts
  // as a match.
  return ::fnmatch(last.c_str(), std::string(name).c_str(), FNM_CASEFOLD) != FNM_NOMATCH;
}

}  // namespace

// Looks at the names macros are given, not at what they set. After "[attr]diff -text", a line
// naming diff may change line endings, so the plain names can no longer be passed over.
bool defines_macro_of_plain_name(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    const std::size_t start = line.find_first_not_of(kLineSpaces);
    if (start == std::string_view::npos || !line.substr(start).starts_with(kMacroPrefix)) continue;
    const auto tokens = split_tokens(line.substr(start + kMacroPrefix.size()));
    if (!tokens.empty() && is_plain_attribute(tokens.front())) return true;
  }
  return false;
}

namespace {

// The attributes a line names, and its pattern; nothing for a blank line, a comment or a macro
// definition.
struct PatternLine {
  // Left empty for a quoted line, whose pattern is not decoded.
  std::string_view pattern;
  bool quoted = false;       // taken as matching every path of its folder
  bool unterminated = false;  // a quote never closed: taken as reaching its folder
  std::vector<std::string_view> tokens;
};

std::optional<PatternLine> pattern_line(std::string_view line) {
  const std::size_t start = line.find_first_not_of(kLineSpaces);
  if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
  line.remove_prefix(start);
  if (line.starts_with(kMacroPrefix)) return std::nullopt;
  PatternLine parsed;
  if (line.front() == '"') {
    // Starts after the opening quote and steps over a backslash with the character behind it. In
    // "a\"b" the index goes 1, 2, 4, 5 and stops at the real closing quote. A backslash at the
    // very end can push it past the size, hence the >= below.
    std::size_t close = 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    parsed.quoted = true;
    parsed.unterminated = close >= line.size();
    if (!parsed.unterminated) parsed.tokens = split_tokens(line.substr(close + 1));
    return parsed;
  }
  const std::size_t end = std::min(line.find_first_of(kLineSpaces), line.size());
  parsed.pattern = line.substr(0, end);
  parsed.tokens = split_tokens(line.substr(end));
  return parsed;
}

// Whether the token may ask for CRLF endings: "eol=crlf", or a name that may be a macro.
bool token_may_ask_for_crlf(std::string_view token, bool plain_names_may_be_macros) {
  // "eol" is settled by its value and the other filtering names cannot ask for CRLF themselves. An
  // unknown name may be a macro defined elsewhere, so it counts; a plain name such as "diff"
  // counts when plain names may be macros.
  const std::string_view name = attribute_name(token);
  if (name == "eol") return equal_but_case(attribute_value(token), "crlf");
  if (sets_filtering_directly(name)) return false;
  return plain_names_may_be_macros || !is_plain_attribute(name);
}

// Whether a macro definition of `text` sets an attribute that may filter, or gives a filtering
// attribute's name (binary) another meaning: a line naming it then sets that for its paths.
bool defines_filtering_macro(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    const std::size_t start = line.find_first_not_of(kLineSpaces);
    if (start == std::string_view::npos || !line.substr(start).starts_with(kMacroPrefix)) continue;
    const auto tokens = split_tokens(line.substr(start + kMacroPrefix.size()));
    if (tokens.empty()) continue;
    // "[attr]doc diff=html" sets only a plain attribute and is passed over. "[attr]lf text eol=lf"
    // counts, and so does a body with an unknown name, since that may be another macro.
    if (sets_filtering_directly(tokens.front()) ||
        std::any_of(tokens.begin() + 1, tokens.end(),
                    [](std::string_view t) { return !is_plain_attribute(attribute_name(t)); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool may_ask_for_crlf(std::string_view text) {
  // What a macro expands to is not followed: one that may filter is enough for a yes.
  if (defines_filtering_macro(text)) return true;
  const bool plain_macros = defines_macro_of_plain_name(text);
  for (std::string_view line : split_lines(text)) {
    const auto parsed = pattern_line(line);
    if (parsed && std::any_of(parsed->tokens.begin(), parsed->tokens.end(),
                              [&](std::string_view t) { return token_may_ask_for_crlf(t, plain_macros); })) {
      return true;
    }
  }
  return false;
}

FilteringChangeReach::FilteringChangeReach(const std::vector<AttributesFileTexts>& files, ReachRules rules) {
  // This pass has to finish before any line is sorted, because a macro defined in one file can be
  // named in another. Both versions count, since a line may have gained or lost its meaning with
  // the macro.
  for (const auto& file : files) {
    rules.plain_names_may_be_macros = rules.plain_names_may_be_macros || defines_macro_of_plain_name(file.before) ||
                                      defines_macro_of_plain_name(file.after);
    rules.crlf_beside = rules.crlf_beside || defines_filtering_macro(file.before) || defines_filtering_macro(file.after);
  }
  // With crlf_beside set, add_line puts nothing into line_endings_, so the list of CRLF lines
  // would have no use.
  if (!rules.crlf_beside) {
    for (const auto& file : files) {
      // Keeps the slash: "src/.gitattributes" gives "src/". Without a slash rfind returns npos,
      // which wraps to 0 when 1 is added and gives the empty top folder.
      const std::string_view folder = std::string_view(file.path).substr(0, file.path.rfind('/') + 1);
      // Unchanged files are read as well: a CRLF line there can make a changed "text" line
      // elsewhere matter.
      add_crlf_lines(folder, file.before, rules);
      if (file.after != file.before) add_crlf_lines(folder, file.after, rules);
    }
  }
  for (const auto& file : files) {
    if (file.before == file.after) continue;
    const std::string_view folder = std::string_view(file.path).substr(0, file.path.rfind('/') + 1);
    const auto before = split_lines(file.before);
    const auto after = split_lines(file.after);
    // Equal lines at both ends are skipped. The tail is limited to what the head left, so no line
    // is counted twice: from a, b, c to a, x, b, c the head is 1 and the tail 2, leaving x alone.
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    // Removed lines count as much as added ones, as their paths lose a setting. Moved lines stay
    // in the middle part, which matters because later lines override earlier ones.
    for (std::size_t i = head; i < before.size() - tail; ++i) add_line(folder, before[i], rules);
    for (std::size_t i = head; i < after.size() - tail; ++i) add_line(folder, after[i], rules);
    if (all_) return;
  }
}

void FilteringChangeReach::add_crlf_lines(std::string_view folder, std::string_view text, const ReachRules& rules) {
  for (std::string_view line : split_lines(text)) {
    const auto parsed = pattern_line(line);
    if (!parsed || std::none_of(parsed->tokens.begin(), parsed->tokens.end(), [&](std::string_view t) {
          return token_may_ask_for_crlf(t, rules.plain_names_may_be_macros);
        })) {
      continue;
    }
    crlf_.push_back(reach_of(folder, parsed->pattern, parsed->quoted));
  }
}

void FilteringChangeReach::add_line(std::string_view folder, std::string_view line, const ReachRules& rules) {
  const std::size_t start = line.find_first_not_of(kLineSpaces);
  if (start == std::string_view::npos || line[start] == '#') return;
  line.remove_prefix(start);
  // The order of the tests matters: "filter" is also in the direct list, and must be judged by
  // whether a driver is defined before that list says yes.
  const auto may_filter = [&](std::string_view name) {
    if (rules.plain_names_may_be_macros) return true;
    if (name == "filter") return rules.filter_drivers_defined;
    return sets_filtering_directly(name) || !is_plain_attribute(name);
  };
  if (line.starts_with(kMacroPrefix)) {
    const auto tokens = split_tokens(line.substr(kMacroPrefix.size()));
    if (tokens.empty()) return;
    // A macro can be named by a line for any path, so a changed definition that may filter makes
    // may_reach true for everything.
    all_ = all_ || (sets_filtering_directly(tokens.front()) && may_filter(tokens.front())) ||
           std::any_of(tokens.begin() + 1, tokens.end(), [&](std::string_view t) { return may_filter(attribute_name(t)); });
    return;
  }
  const auto parsed = pattern_line(line);
  if (!parsed) return;
  // Without a closing quote the attributes cannot be told from the pattern, so the line is
  // recorded for its whole folder whatever it sets.
  if (parsed->unterminated) {
    patterns_.push_back(reach_of(folder, {}, true));
    return;
  }
  std::vector<std::string_view> filtering;
  for (std::string_view token : parsed->tokens) {
    if (may_filter(attribute_name(token))) filtering.push_back(token);
  }
  if (filtering.empty()) return;
  // A change such as "*.txt text" is kept apart, to count just where a CRLF line reaches the path
  // too. With a filter token that may run, the line goes to patterns_ and counts by itself.
  const bool line_endings_alone = !rules.crlf_beside && std::all_of(filtering.begin(), filtering.end(), is_lf_line_ending_token);
  (line_endings_alone ? line_endings_ : patterns_).push_back(reach_of(folder, parsed->pattern, parsed->quoted));
}

FilteringChangeReach::Reach FilteringChangeReach::reach_of(std::string_view folder, std::string_view pattern, bool quoted) {
  Reach reach{std::string(folder), {}, {}, false};
  // These forms keep the empty Reach, which covers everything under the folder.
  if (quoted || pattern.empty() || pattern.front() == '!' || pattern.ends_with('/')) return reach;
  if (pattern.find('/') == std::string_view::npos) {
    // A pattern without a slash applies at any depth, so there are no leading parts to match.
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
  // Stars alone match any name, which an empty last already stands for.
  if (std::all_of(reach.last.begin(), reach.last.end(), [](char c) { return c == '*'; })) reach.last.clear();
  return reach;
}

bool FilteringChangeReach::reaches(const Reach& reach, std::string_view path) {
  if (path.size() <= reach.folder.size() || !equal_but_case(path.substr(0, reach.folder.size()), reach.folder)) {
    return false;
  }
  std::string_view rest = path.substr(reach.folder.size());
  for (const std::string& folder : reach.leading) {
    const std::size_t end = rest.find('/');
    if (!equal_but_case(rest.substr(0, end), folder)) return false;
    // The path ends here, so it matches if this is also the end of a wholly literal pattern.
    // Addresses are compared, not text: for "a/a" the path "a" equals the first part but is not
    // the last one.
    if (end == std::string_view::npos) return reach.whole && &folder == &reach.leading.back();
    rest.remove_prefix(end + 1);
  }
  // Something is left below a wholly literal pattern. Naming a folder sets nothing for the files
  // in it, so "docs" does not reach "docs/a.md".
  if (reach.whole) return false;
  return reach.last.empty() || name_may_match(reach.last, rest.substr(rest.rfind('/') + 1));
}

bool FilteringChangeReach::reaches_any(const std::vector<Reach>& reaches_list, std::string_view path) {
  return std::any_of(reaches_list.begin(), reaches_list.end(), [&](const Reach& r) { return reaches(r, path); });
}

bool FilteringChangeReach::may_reach(std::string_view path) const {
  // A line-ending change that asks for no CRLF itself counts for a path when some line that may
  // ask for CRLF, old or new, reaches that path as well.
  return all_ || reaches_any(patterns_, path) || (reaches_any(line_endings_, path) && reaches_any(crlf_, path));
}

}  // namespace tolv::git
