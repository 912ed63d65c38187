// The include paths read from a config text as git parses it, checked against what `git config`
// itself lists for the same text.
#include "git/core/config_includes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> paths;  // as written, before they are resolved
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"plain", "[include]\n\tpath = a.cfg\n", {"a.cfg"}},
      {"case of section and key, no blanks", "[InClUdE]\nPATH=a.cfg\n", {"a.cfg"}},
      {"variable on the header's line", "[include] path = a.cfg\n", {"a.cfg"}},
      {"conditional", "[includeIf \"gitdir:~/work/\"]\n\tpath = w.cfg\n[includeIf \"onbranch:x\"]\npath = b.cfg\n",
       {"w.cfg", "b.cfg"}},
      {"quotes, escapes and inner blanks", "[include]\n\tpath = \"a \\\"q\\\" b.cfg\"  \n", {"a \"q\" b.cfg"}},
      {"comments after the value", "[include]\n\tpath = a.cfg ; note\n\tpath = b.cfg# note\n", {"a.cfg", "b.cfg"}},
      {"a quoted comment character", "[include]\n\tpath = \"a;b.cfg\"\n", {"a;b.cfg"}},
      {"continued line", "[include]\n\tpath = a\\\n.cfg\n", {"a.cfg"}},
      {"carriage returns", "[include]\r\n\tpath = a.cfg\r\n", {"a.cfg"}},
      {"other sections and keys", "[core]\n\tpath = x\n[include \"sub\"]\n\tpath = y\n[include.sub]\n\tpath = z\n"
                                  "[include]\n\tother = v\n\tflag\n", {}},
      {"includeIf needs a condition", "[includeIf]\n\tpath = x\n", {}},
      {"comment lines and a byte order mark", "\xEF\xBB\xBF# c\n; c\n[include]\n# path = x\n\tpath = a.cfg\n", {"a.cfg"}},
      {"several, in order", "[include]\npath = a\n[core]\nbare = false\n[include]\npath = b\n", {"a", "b"}},
  };
  return all;
}

std::vector<std::string> as_written(const std::vector<fs::path>& paths, const fs::path& folder) {
  std::vector<std::string> written;
  for (const fs::path& path : paths) written.push_back(path.lexically_relative(folder).string());
  return written;
}

TEST(ConfigIncludes, ReadsIncludePathsAsGitDoes) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  for (const Case& one : cases()) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(as_written(config_include_paths(one.text, config, "/home/u"), dir.path()), one.paths);
    // git itself lists the same values, in the same order.
    testing::write_file(config, one.text);
    const std::vector<std::string> listing{"config", "--file", config.string(), "--no-includes", "--get-regexp",
                                           "^include(if\\..*)?\\.path$"};
    if (one.paths.empty()) {
      EXPECT_FALSE(testing::git_try(dir.path(), listing));
      continue;
    }
    std::vector<std::string> listed;
    const std::string output = testing::git_in(dir.path(), listing);
    std::string_view rest = output;
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      const std::string_view line = rest.substr(0, feed);
      rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
      listed.emplace_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(listed, one.paths);
  }
}

TEST(ConfigIncludes, ResolvesPathsAsGitDoes) {
  const std::string text =
      "[include]\n\tpath = rel/a.cfg\n\tpath = /abs/b.cfg\n\tpath = ~/c.cfg\n\tpath = %(prefix)/d.cfg\n";
  EXPECT_EQ(config_include_paths(text, "/repo/.git/config", "/home/u"),
            (std::vector<fs::path>{"/repo/.git/rel/a.cfg", "/abs/b.cfg", "/home/u/c.cfg"}));
  EXPECT_EQ(config_include_paths(text, "/repo/.git/config", ""),
            (std::vector<fs::path>{"/repo/.git/rel/a.cfg", "/abs/b.cfg"}));
  // git stops at a line it cannot parse, and so does the reading.
  EXPECT_EQ(config_include_paths("[include]\npath = a\n=oops\npath = b\n", "/c", ""), (std::vector<fs::path>{"/a"}));
}

}  // namespace
}  // namespace tolv::git
