#pragma once
// Which files a change of ".gitattributes" files could give other filtering attributes (text,
// eol, crlf, ident, filter, working-tree-encoding), told from the lines that differ, before any
// lookup.
//
// The promise: a path whose filtering attributes differ between the two sets of texts is reached.
// Within one file, a path takes each attribute from the last line naming it whose pattern matches
// the path; the lines the two texts share at their start and end keep their order, so a path's
// value can change only where one of the lines between (removed or added) names a filtering
// attribute, `binary`, or a name that may be a macro setting one, and its pattern may match the
// path. A macro definition among those lines that may set a filtering attribute reaches every
// path. Where the configuration defines no filter driver, "filter" changes nothing a checkout
// writes and counts as an attribute that filters nothing.
// Where the configuration writes text files with LF endings, a line whose filtering attributes
// are line-ending ones that cannot ask for CRLF (text, -text, text=auto, eol=lf, crlf, binary...)
// changes the bytes of a path only where something else asks CR for it: such a line reaches only
// the paths a line of the texts (changed or not, before or after) that may ask for CRLF can also
// match, and reaches as any line does where a file beside the texts may ask for it.
// Patterns are tested loosely, never missing a match libgit2 or git makes: the literal folders an
// anchored pattern starts with, then its last part against the file name (case aside); a pattern
// beyond that test reaches every path in its file's folder.
#include <string>
#include <string_view>
#include <vector>

namespace tolv::git {

// One attributes file of the working tree as it stands before and after (empty where absent).
struct AttributesFileTexts {
  std::string path;  // ".gitattributes" or "<folder>/.gitattributes"
  std::string before;
  std::string after;
};

struct ReachRules {
  // Whether a file read beside the ones compared may define a macro named like an attribute that
  // filters nothing ("diff", "whitespace"...), which then counts as one that may.
  bool plain_names_may_be_macros = false;
  bool filter_drivers_defined = true;
  // Whether the configuration writes text files with CRLF endings (core.autocrlf=true,
  // core.eol=crlf), or a file beside the texts compared may ask for CRLF endings.
  bool crlf_beside = true;
};

class FilteringChangeReach {
 public:
  FilteringChangeReach(const std::vector<AttributesFileTexts>& files, ReachRules rules);

  bool reaches_none() const { return !all_ && patterns_.empty() && (line_endings_.empty() || crlf_.empty()); }
  // `path` relative to the working tree's top.
  bool may_reach(std::string_view path) const;

 private:
  struct Reach {
    std::string folder;                   // "" or "<folder>/": the paths the pattern applies to
    std::vector<std::string> leading;     // literal folders an anchored pattern starts with
    std::string last;                     // what the file name must match; empty for any name
    bool whole = false;                   // the anchored pattern is literal: the path itself
  };
  void add_line(std::string_view folder, std::string_view line, const ReachRules& rules);
  void add_crlf_lines(std::string_view folder, std::string_view text, const ReachRules& rules);
  static Reach reach_of(std::string_view folder, std::string_view pattern, bool quoted);
  static bool reaches(const Reach& reach, std::string_view path);
  static bool reaches_any(const std::vector<Reach>& reaches, std::string_view path);

  bool all_ = false;
  std::vector<Reach> patterns_;
  std::vector<Reach> line_endings_;  // differing lines of LF-only line-ending attributes
  std::vector<Reach> crlf_;          // lines that may ask for CRLF endings
};

// Whether `text` defines a macro under the name of an attribute that filters nothing.
bool defines_macro_of_plain_name(std::string_view text);

// Whether a line of `text` may ask for CRLF endings: one naming "eol=crlf", a name that may be a
// macro, or a macro definition that may set a filtering attribute.
bool may_ask_for_crlf(std::string_view text);

}  // namespace tolv::git
