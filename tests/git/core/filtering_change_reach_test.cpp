// Which paths a change of attributes files can give other filtering attributes: every path a
// differing line that may set one can match is reached, and a change of lines that set none, or
// of patterns that cannot match, reaches nothing.
#include "git/core/filtering_change_reach.h"

#include <gtest/gtest.h>

namespace tolv::git {
namespace {

// One row of the table. Each entry of `files` holds an attributes file's path, its text before the
// change and its text after; an empty first text is a file added, an empty second one a file
// removed.
struct ReachCase {
  const char* name;
  std::vector<AttributesFileTexts> files;
  // An empty list claims more than it seems to: the loop then also requires reaches_none(). A row
  // that reaches something therefore has to list at least one path here.
  std::vector<std::string> reached;
  std::vector<std::string> untouched;
  // Rows that leave this out run under the defaults of ReachRules. A row that sets it names the
  // one field it changes, so pairs of rows with near-equal texts show what that field decides.
  ReachRules rules = {};
};

// Only lines that differ between the two texts count. In the eol=crlf row, `* whitespace` stands
// in both and `*.bat text eol=crlf` is new: a.bat and x/y/b.BAT match it by extension, in either
// case, while `bat` and x/bat.c do not. Order counts too, as the last matching line wins in git:
// swapping `*.c text` and `*.c -text` reaches a.c though no line was added or removed.
TEST(FilteringChangeReach, ReachesThePathsADifferingFilteringLineCanMatch) {
  // Unchanged lines still matter to the rows with crlf_beside = false. There `*.bat eol=crlf`
  // stays as it was, and the added `*.bat -text` reaches a.bat because that line asks CRLF for it,
  // while the added `*.md -text` reaches nothing. With the default rules the same kind of line
  // does reach a.md.
  const std::vector<ReachCase> cases{
      {"whitespace and diff lines only",
       {{".gitattributes", "* whitespace=trail\n*.c diff=cpp\n", "* whitespace=trail,space\n*.c diff=cpp\n*.py diff=python\n"},
        {"t/.gitattributes", "", "* -whitespace\n*.dump conflict-marker-size=32 merge=union\n"}},
       {},
       {"a.c", "t/x.dump", "b.py"}},
      {"a comment, and lines around a change kept",
       {{".gitattributes", "*.a text\n*.b whitespace\n*.c text\n", "*.a text\n# *.a -text\n*.b whitespace=x\n*.c text\n"}},
       {},
       {"x.a", "x.b", "x.c"}},
      {"eol=crlf added for one extension, at any depth and in any case",
       {{".gitattributes", "* whitespace\n", "* whitespace\n*.bat text eol=crlf\n"}},
       {"a.bat", "x/y/b.BAT"},
       {"a.sh", "bat", "x/bat.c"}},
      {"a subfolder's file reaches only that folder",
       {{"sub/.gitattributes", "*.md whitespace\n", "*.md whitespace\n*.txt eol=crlf\n"}},
       {"sub/a.txt", "sub/d/b.txt"},
       {"a.txt", "subway/a.txt", "sub/a.md"}},
      {"an anchored pattern: its literal folders, then the file name",
       {{".gitattributes", "", "/t/oid-info/* text eol=lf\n/t/*/x.sh text\n/GIT-VERSION-GEN eol=lf\n"}},
       {"t/oid-info/sha1", "T/Oid-Info/sha256", "t/any/x.sh", "GIT-VERSION-GEN"},
       {"t/other/sha1", "x/t/oid-info/sha1", "t/oid-info", "t/any/y.sh", "x/GIT-VERSION-GEN", "GIT-VERSION-GEN.bak"}},
      {"a pattern with ** reaches all below its literal folders",
       {{".gitattributes", "", "/Documentation/**/*.adoc text eol=lf\n"}},
       {"Documentation/a/b/c.adoc", "Documentation/x.txt"},
       {"doc/x.adoc", "x.adoc"}},
      {"a bracket and a question mark",
       {{".gitattributes", "", "*.[ch] text\nv?.txt -text\n"}},
       {"a.c", "d/a.h", "v1.txt"},
       {"a.o", "v10.txt"}},
      {"unset, unspecified and binary",
       {{".gitattributes", "", "*.x -text\n*.y !eol\n*.dat binary\n*.z ident\n*.w working-tree-encoding=UTF-16\n"}},
       {"a.x", "a.y", "a.dat", "a.z", "a.w"},
       {"a.v"}},
      {"lines only reordered",
       {{".gitattributes", "*.c text\n*.c -text\n", "*.c -text\n*.c text\n"}},
       {"a.c"},
       {"a.h"}},
      {"a file added and one removed",
       {{"po/.gitattributes", "", "*.po filter=gettext\nel.po -filter\n"},
        {"old/.gitattributes", "*.txt eol=crlf\n", ""}},
       {"po/de.po", "po/el.po", "old/a.txt"},
       {"de.po", "old/a.po", "po/a.txt"}},
      {"a name that may be a macro defined elsewhere",
       {{".gitattributes", "", "*.win winfile\n"}},
       {"a.win"},
       {"a.c"}},
      {"a macro definition that may filter reaches every path",
       {{".gitattributes", "[attr]crlfy text eol=crlf\n*.m crlfy\n", "[attr]crlfy -text\n*.m crlfy\n"}},
       {"a.m", "x/y.c"},
       {}},
      {"a macro definition of attributes that filter nothing",
       {{".gitattributes", "[attr]nodiff -diff\n*.m nodiff\n", "[attr]nodiff -diff -merge\n*.m nodiff\n"}},
       {},
       {"a.m", "x/y.c"}},
      {"a plain name defined as a macro in the files read",
       {{".gitattributes", "[attr]whitespace text\n", "[attr]whitespace text\n*.c whitespace\n"}},
       {"a.c"},
       {"a.h"}},
      {"a plain name that a file read beside may define as a macro",
       {{".gitattributes", "", "*.c diff=cpp\n"}},
       {"a.c"},
       {"a.h"},
       {.plain_names_may_be_macros = true}},
      {"a filter where the configuration defines no driver",
       {{".gitattributes", "", "*.po filter=gettext\n"}},
       {},
       {"de.po"},
       {.filter_drivers_defined = false}},
      {"a quoted pattern reaches its whole folder",
       {{"q/.gitattributes", "", "\"a b.txt\" text\n"}},
       {"q/c.md"},
       {"c.md"}},
      {"a folder pattern reaches its whole folder",
       {{".gitattributes", "", "build/ text\n"}},
       {"x/y.c"},
       {}},
      {"LF line-ending lines reach only what a line asks CRLF for, where nothing beside may",
       {{".gitattributes", "*.bat eol=crlf\n", "*.bat eol=crlf\n*.sh text eol=lf\n*.md -text\n*.dat binary\n*.bat -text\n"}},
       {"a.bat", "d/B.BAT"},
       {"a.sh", "a.md", "a.dat"},
       {.crlf_beside = false}},
      {"LF line-ending lines reach as any where something beside may ask for CRLF",
       {{".gitattributes", "*.bat eol=crlf\n", "*.bat eol=crlf\n*.sh text eol=lf\n*.md -text\n"}},
       {"a.sh", "a.md"},
       {"a.c"}},
      {"LF line-ending lines with no CRLF asked anywhere reach nothing",
       {{".gitattributes", "*.c whitespace\n", "*.c whitespace\n*.sh text eol=lf\n*.py text\n"}},
       {},
       {"a.sh", "a.py"},
       {.crlf_beside = false}},
      {"an unchanged line of a name that may be a macro may ask for CRLF",
       {{".gitattributes", "*.w winfile\n", "*.w winfile\n*.w -text\n*.v -text\n"}},
       {"a.w"},
       {"a.v"},
       {.crlf_beside = false}},
      {"another folder's CRLF line reaches only below that folder",
       {{"sub/.gitattributes", "*.txt eol=crlf\n", "*.txt eol=crlf\n"}, {".gitattributes", "", "*.txt -text\n"}},
       {"sub/a.txt"},
       {"a.txt", "other/a.txt"},
       {.crlf_beside = false}},
      {"a macro definition that may filter makes line-ending lines count as any",
       {{".gitattributes", "[attr]win eol=crlf\n", "[attr]win eol=crlf\n*.sh eol=lf\n"}},
       {"a.sh"},
       {"a.c"},
       {.crlf_beside = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All files of a row go into one reach, so a line in one file can decide what a change in
    // another reaches: the unchanged CRLF line of sub/.gitattributes makes the root's new `*.txt
    // -text` reach sub/a.txt but not other/a.txt.
    const FilteringChangeReach reach(c.files, c.rules);
    EXPECT_EQ(reach.reaches_none(), c.reached.empty());
    for (const auto& path : c.reached) EXPECT_TRUE(reach.may_reach(path)) << path;
    // These paths bound that widening. For example, a change in sub/.gitattributes must leave
    // subway/a.txt alone, so a folder has to be compared up to its slash and not as a bare prefix.
    for (const auto& path : c.untouched) EXPECT_FALSE(reach.may_reach(path)) << path;
  }
}

// Plain names are attributes such as diff or whitespace, whose lines are normally passed over.
// Once a macro takes such a name, those lines can set text or eol as well.
TEST(FilteringChangeReach, TellsAMacroNamedLikeAnAttributeThatFiltersNothing) {
  EXPECT_TRUE(defines_macro_of_plain_name("*.c text\n  [attr]diff text eol=crlf\n"));
  // A tab may end the macro's name, and the last line needs no newline.
  EXPECT_TRUE(defines_macro_of_plain_name("[attr]whitespace\t-text"));
  // Three near misses: a macro whose name is not a plain attribute, a plain attribute that is used
  // but not defined, and a definition inside a comment.
  EXPECT_FALSE(defines_macro_of_plain_name("[attr]crlfy text eol=crlf\n*.c diff=cpp\n# [attr]diff text\n"));
  EXPECT_FALSE(defines_macro_of_plain_name(""));
}

TEST(FilteringChangeReach, TellsTextsThatMayAskForCrlfEndings) {
  EXPECT_TRUE(may_ask_for_crlf("*.c diff=cpp\n*.bat text eol=crlf\n"));
  // winfile is no attribute git knows, so it may be a macro defined in some other file and has to
  // count as asking for CRLF.
  EXPECT_TRUE(may_ask_for_crlf("*.x winfile\n"));
  EXPECT_TRUE(may_ask_for_crlf("[attr]win eol=crlf\n"));
  // Git's built-in binary macro includes -text. This definition replaces it without that part, so
  // a `binary` line no longer shows that conversion is off.
  EXPECT_TRUE(may_ask_for_crlf("[attr]binary -diff\n"));
  // The same `*.c diff=cpp` line is harmless in the first text answered with false below; the
  // macro named diff makes the difference.
  EXPECT_TRUE(may_ask_for_crlf("[attr]diff text\n*.c diff=cpp\n"));
  EXPECT_FALSE(may_ask_for_crlf("*.sh text eol=lf\n*.dat binary\n# *.bat eol=crlf\n*.c diff=cpp whitespace\n"));
  // Looking for the word crlf alone would fail here: `-crlf` unsets the attribute and asks for no
  // line endings.
  EXPECT_FALSE(may_ask_for_crlf("*.txt -text -crlf\n[attr]nodiff -diff -merge\n"));
  EXPECT_FALSE(may_ask_for_crlf(""));
}

}  // namespace
}  // namespace tolv::git
