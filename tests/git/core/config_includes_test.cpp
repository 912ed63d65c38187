// The include paths read from a config text as git parses it, checked against what `git config`
// itself lists for the same text.
#include "git/core/config_includes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// One config text with the include paths that our reader and git must both list for it, in file
// order. Empty `paths` means that git finds no match, which it reports as a failure.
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
    // The text is passed in, not read from `config`: on the first row that file does not exist
    // yet, and later it still holds the row before.
    EXPECT_EQ(as_written(config_include_paths(one.text, config, "/home/u"), dir.path()), one.paths);
    // git itself lists the same values, in the same order.
    testing::write_file(config, one.text);
    // --no-includes keeps git from following the paths, which name no files here. git lists
    // section and key names in lower case, so [InClUdE] PATH matches too; includeif.path does not,
    // as after `if.` the pattern still wants a `.path`.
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
      // A line is the key, a blank and the value. The cut is at the first blank, so a value keeps
      // its own blanks; this holds while no condition in the table has one.
      listed.emplace_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(listed, one.paths);
  }
}

TEST(ConfigIncludes, ResolvesPathsAsGitDoes) {
  // One path of each form: relative to the config's folder, absolute, under the home, and
  // %(prefix)/, which is not expanded but taken as a relative name.
  const std::string text =
      "[include]\n\tpath = rel/a.cfg\n\tpath = /abs/b.cfg\n\tpath = ~/c.cfg\n\tpath = %(prefix)/d.cfg\n";
  EXPECT_EQ(config_include_paths(text, "/repo/.git/config", "/home/u"),
            (std::vector<fs::path>{"/repo/.git/rel/a.cfg", "/abs/b.cfg", "/home/u/c.cfg", "/repo/.git/%(prefix)/d.cfg"}));
  // With no home given, the `~/` path is left out and the other three keep their order.
  EXPECT_EQ(config_include_paths(text, "/repo/.git/config", ""),
            (std::vector<fs::path>{"/repo/.git/rel/a.cfg", "/abs/b.cfg", "/repo/.git/%(prefix)/d.cfg"}));
  // git stops at a line it cannot parse, and so does the reading.
  EXPECT_EQ(config_include_paths("[include]\npath = a\n=oops\npath = b\n", "/c", ""), (std::vector<fs::path>{"/a"}));
}

// Each form of include path, resolved here, names the file the linked libgit2 reads: a value set
// only in the file at the resolved place is what libgit2 finds through the include.
TEST(ConfigIncludes, ResolvesEachPathWhereTheLinkedLibgit2ReadsIt) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "cfg";
  fs::create_directories(folder);
  ensure_libgit2();
  Buf search_path;
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, search_path.get()), 0);
  // The search path may list several folders; the first is taken as the home, so that `~/` means
  // the same to both readers. Without a separator, find gives npos and substr keeps the whole
  // text.
  const fs::path home(search_path.str().substr(0, search_path.str().find(GIT_PATH_LIST_SEPARATOR)));
  ASSERT_TRUE(fs::is_directory(home)) << home;
  // Some files below land in that home, outside the temp folder: they carry a name of their own to
  // keep clear of others, and each is removed after its turn.
  const std::string unique = dir.path().filename().string();
  const std::vector<std::string> written{
      "rel/a.cfg",       "../up.cfg",       (dir.path() / "abs.cfg").string(), "~/" + unique + "-home.cfg",
      "~//" + unique + "-slashes.cfg", "~",  "~" + unique + "/user.cfg",        "%(prefix)/p.cfg",
      "./dot/../d.cfg",
  };
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i]);
    const fs::path config = folder / "config";
    testing::write_file(config, "[include]\n\tpath = " + written[i] + "\n");
    const std::vector<fs::path> resolved = config_include_paths(testing::read_text(config), config, home);
    ASSERT_EQ(resolved.size(), 1u);
    fs::create_directories(resolved[0].parent_path());
    testing::write_file(resolved[0], "[probe]\n\tvalue = yes\n");
    Config read;
    // libgit2 passes over an include whose file is missing, so the open succeeds even if the
    // resolved place is wrong; only the lookup of probe.value tells.
    ASSERT_EQ(git_config_open_ondisk(out(read), config.c_str()), 0);
    ConfigEntry entry;
    EXPECT_EQ(git_config_get_entry(out(entry), read.get(), "probe.value"), 0)
        << "libgit2 read no file at " << resolved[0] << ": " << (git_error_last() ? git_error_last()->message : "");
    git_error_clear();
    fs::remove(resolved[0]);
  }
}

}  // namespace
}  // namespace tolv::git
