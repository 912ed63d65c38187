// Naming the folder a clone creates.
#include "files/clone_folder_name.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

// The rows follow one reduction: trailing slashes go, the text after the last slash or colon is
// kept, repeated .git endings are dropped, and unsuitable characters become underscores.
// C:\src\repo.git thus keeps \src\repo after the colon and ends as _src_repo. When nothing is
// left, the name is cloned-repo.
TEST(CloneFolderName, DerivesASafeNameFromTheUrl) {
  // Windows device names get a leading underscore, whatever their case and even with an extension,
  // as in _nul.project. The match is exact, so COM0, COM10 and CONSOLE stay as they are.
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://example.com/team/project.git", "project"},
      {"https://example.com/team/project.git/", "project"},
      {"https://example.com/team/project.git.git", "project"},
      {"https://example.com/team/project///", "project"},
      {"git@example.com:owner/repo.git", "repo"},
      {"host:repo.git", "repo"},
      {"project.git", "project"},
      {"https://example.com/.git", "cloned-repo"},
      {"///", "cloned-repo"},
      {"C:\\src\\repo.git", "_src_repo"},
      {"https://example.com/x/a:b|c", "b_c"},
      {"https://example.com/x/con.git", "_con"},
      {"https://example.com/x/aux", "_aux"},
      {"https://example.com/x/nul.project", "_nul.project"},
      {"https://example.com/x/Lpt3", "_Lpt3"},
      {"https://example.com/x/COM0", "COM0"},
      {"https://example.com/x/COM10", "COM10"},
      {"https://example.com/x/CONSOLE", "CONSOLE"},
      {"https://example.com/x/auxiliary", "auxiliary"},
      {"https://example.com/x/repo.", "repo"},
      {"https://example.com/x/. . .", "cloned-repo"},
      {"https://example.com/x/\xC2\xA0spaced\xE3\x80\x80", "spaced"},
      {"https://example.com/x/tab\there", "tab_here"},
      {"https://example.com/x/c1\xC2\x85name", "c1_name"},
      {"https://example.com/x/d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      {"https://example.com/x/what?*", "what__"},
  };
  for (const auto& c : cases) EXPECT_EQ(clone_folder_name(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace tolv
