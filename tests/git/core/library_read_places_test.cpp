#include "git/core/library_read_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempDir;
using testing::TempRepo;

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Points the user's global git files at a folder of the test's own while it lives, for the
// environment and for libgit2, which read its home when it started.
class GlobalPlaces {
 public:
  GlobalPlaces()
      : home_(variable("HOME")),
        xdg_(variable("XDG_CONFIG_HOME")),
        libgit2_home_((ensure_libgit2(), search_path(GIT_CONFIG_LEVEL_GLOBAL))),
        libgit2_xdg_(search_path(GIT_CONFIG_LEVEL_XDG)),
        libgit2_system_(search_path(GIT_CONFIG_LEVEL_SYSTEM)) {
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "xdg").c_str(), 1);
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, (dir_.path() / "home").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (dir_.path() / "xdg/git").c_str());
    // Two system folders: libgit2 reads "gitconfig" in the first one that has it.
    const std::string system = (dir_.path() / "etc").string() + ":" + (dir_.path() / "etc2").string();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, system.c_str());
  }
  ~GlobalPlaces() {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", xdg_);
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, libgit2_home_.c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, libgit2_xdg_.c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, libgit2_system_.c_str());
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  static std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static std::string search_path(git_config_level_t level) {
    Buf folders;
    git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, folders.get());
    return folders.str();
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  TempDir dir_;
  std::optional<std::string> home_;
  std::optional<std::string> xdg_;
  std::string libgit2_home_;
  std::string libgit2_xdg_;
  std::string libgit2_system_;
};

// A repository holding `file` in one commit, and a linked worktree of it, `linked`, on "side".
struct RepoWithLinkedWorktree {
  TempRepo repo;
  TempDir worktrees;
  fs::path linked = worktrees.path() / "linked";

  explicit RepoWithLinkedWorktree(const char* file) {
    repo.commit_file(file, "a\n", "first");
    git_in(repo.root(), {"worktree", "add", "-q", "-b", "side", linked.string()});
  }
};

// Places in the user's global files and in a linked worktree's Git folders; what is harmless
// (a folder, a dangling link, a FIFO elsewhere in the tree) passes.
TEST(LibraryReadPlaces, FindsSpecialFilesWhereverLibgit2LooksAndOnlyThere) {
  const RepoWithLinkedWorktree repos("a.txt");
  const fs::path& root = repos.repo.root();
  const fs::path& linked = repos.linked;
  const fs::path linked_git_dir = root / ".git/worktrees/linked";
  GlobalPlaces global;

  struct Case {
    const char* name;
    fs::path fifo;
    fs::path checked;
    std::optional<std::string> shown;  // none: passes
  };
  const std::vector<Case> cases{
      {"a FIFO in a nested folder", root / "sub/.gitignore", root, std::nullopt},
      {"global config", global.path() / "home/.gitconfig", root, global.path().string() + "/home/.gitconfig"},
      {"global excludes", global.path() / "xdg/git/ignore", root, global.path().string() + "/xdg/git/ignore"},
      {"global attributes", global.path() / "xdg/git/attributes", linked,
       global.path().string() + "/xdg/git/attributes"},
      {"system config", global.path() / "etc/gitconfig", root, global.path().string() + "/etc/gitconfig"},
      {"system config in the second folder", global.path() / "etc2/gitconfig", root,
       global.path().string() + "/etc2/gitconfig"},
      {"a linked worktree's own index", linked_git_dir / "index", linked, linked_git_dir.string() + "/index"},
      {"a linked worktree's shared config", root / ".git/info/exclude", linked, root.string() + "/.git/info/exclude"},
      {"a linked worktree's top", linked / ".mailmap", linked, ".mailmap"},
      // Read by libgit2 and git once extensions.worktreeConfig is set (see below).
      {"a worktree's own config", root / ".git/config.worktree", root, ".git/config.worktree"},
      {"a linked worktree's own config", linked_git_dir / "config.worktree", linked,
       linked_git_dir.string() + "/config.worktree"},
  };
  git_in(root, {"config", "extensions.worktreeConfig", "true"});
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    fs::remove(one.fifo);
    make_fifo(one.fifo);
    const auto found = special_library_read_place(one.checked);
    if (one.shown) {
      EXPECT_EQ(found, "'" + *one.shown + "' is a FIFO, not a regular file");
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
    fs::remove(one.fifo);
  }

  // A system config in the first folder is the one libgit2 reads; the second folder's is not.
  testing::write_file(global.path() / "etc/gitconfig", "[core]\n");
  make_fifo(global.path() / "etc2/gitconfig");
  EXPECT_EQ(special_library_read_place(root), std::nullopt);
  fs::remove(global.path() / "etc2/gitconfig");

  fs::create_directory(root / ".gitattributes");
  fs::create_symlink("missing", root / ".gitignore");
  EXPECT_EQ(special_library_read_place(root), std::nullopt);
}

// What the configs include and the alternates name, followed as libgit2 follows them: each
// include, whatever its condition, relative to its file or the home folder, and its own includes;
// alternates relative to the objects folder, and theirs; the user's attributes and excludes files
// the configs name.
TEST(LibraryReadPlaces, FollowsIncludesAndAlternates) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a\n", "first");
  GlobalPlaces global;
  TempDir elsewhere;
  const fs::path store = elsewhere.path() / "store";
  fs::create_directories(store / "info");
  testing::write_file(elsewhere.path() / "more.cfg", "[include]\n\tpath = deeper.cfg\n");
  testing::write_file(root / ".git/ex.cfg", "[core]\n\texcludesFile = " + (root / "ex-fifo").string() + "\n");

  struct Case {
    const char* name;
    std::string config;      // appended to .git/config
    std::string user_config;  // the user's ~/.gitconfig
    std::string alternates;   // .git/objects/info/alternates
    fs::path fifo;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"an include beside the config", "[include]\n\tpath = extra.cfg\n", "", "", root / ".git/extra.cfg",
       ".git/extra.cfg"},
      {"a conditional include, quoted", "[includeIf \"gitdir:/nowhere/\"]\n\tpath = \"../x y.cfg\"\n", "", "",
       root / "x y.cfg", "x y.cfg"},
      {"an include of an include", "[include]\n\tpath = " + (elsewhere.path() / "more.cfg").string() + "\n", "", "",
       elsewhere.path() / "deeper.cfg", (elsewhere.path() / "deeper.cfg").string()},
      {"the user's include from the home folder", "", "[include]\n\tpath = ~/inc.cfg\n", "",
       global.path() / "home/inc.cfg", (global.path() / "home/inc.cfg").string()},
      // libgit2 expands "~/" alone: "~" and "%(prefix)/" name places beside the config.
      {"a bare ~ beside the config", "[include]\n\tpath = ~\n", "", "", root / ".git/~", ".git/~"},
      {"a %(prefix) path beside the config", "[include]\n\tpath = %(prefix)/p.cfg\n", "", "",
       root / ".git/%(prefix)/p.cfg", ".git/%(prefix)/p.cfg"},
      {"the attributes file from the home folder", "[core]\n\tattributesFile = ~/attrs\n", "", "",
       global.path() / "home/attrs", (global.path() / "home/attrs").string()},
      {"the attributes file the user's config names", "", "[core]\n\tattributesFile = " +
       (elsewhere.path() / "attrs").string() + "\n", "", elsewhere.path() / "attrs",
       (elsewhere.path() / "attrs").string()},
      {"the excludes file", "[core]\n\texcludesFile = " + (elsewhere.path() / "excludes").string() + "\n", "", "",
       elsewhere.path() / "excludes", (elsewhere.path() / "excludes").string()},
      {"the excludes file from an include", "[include]\n\tpath = ex.cfg\n", "", "", root / "ex-fifo", "ex-fifo"},
      {"alternates", "", "", "", root / ".git/objects/info/alternates", ".git/objects/info/alternates"},
      {"an alternate's alternates", "", "", store.string() + "\n", store / "info/alternates",
       (store / "info/alternates").string()},
      {"a relative alternate's alternates", "", "", "# comment\n../store-rel\n",
       root / ".git/store-rel/info/alternates", ".git/store-rel/info/alternates"},
  };
  const std::string config = testing::read_text(root / ".git/config");
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    testing::write_file(root / ".git/config", config + one.config);
    fs::create_directories(global.path() / "home");
    testing::write_file(global.path() / "home/.gitconfig", one.user_config);
    fs::remove(root / ".git/objects/info/alternates");
    if (!one.alternates.empty()) testing::write_file(root / ".git/objects/info/alternates", one.alternates);
    EXPECT_EQ(special_library_read_place(root), std::nullopt) << "no FIFO yet";
    make_fifo(one.fifo);
    EXPECT_EQ(special_library_read_place(root), "'" + one.shown + "' is a FIFO, not a regular file");
    fs::remove(one.fifo);
  }
}

// Opening finds the repository as libgit2 does, from a folder inside it, its Git folder, a
// linked worktree or a bare repository, and checks that one's places; a folder in no repository
// has none.
TEST(LibraryReadPlaces, OpeningChecksTheRepositoryItFinds) {
  const RepoWithLinkedWorktree repos("sub/a.txt");
  const fs::path& root = repos.repo.root();
  const fs::path& linked = repos.linked;
  TempRepo bare(true);
  TempDir outside;
  GlobalPlaces global;

  make_fifo(root / ".git/config.cfg");
  testing::write_file(root / ".git/config", testing::read_text(root / ".git/config") + "[include]\npath=config.cfg\n");
  const std::string refusal = "'.git/config.cfg' is a FIFO, not a regular file";
  EXPECT_EQ(special_repository_open_place(root / "sub"), refusal);
  EXPECT_EQ(special_repository_open_place(root / ".git"), refusal);
  EXPECT_EQ(special_repository_open_place(root / ".git/objects"), refusal);
  EXPECT_EQ(special_repository_open_place(linked), "'" + (root / ".git/config.cfg").string() + "' is a FIFO, not a regular file");
  EXPECT_EQ(special_repository_open_place(outside.path()), std::nullopt);

  make_fifo(bare.root() / "packed-refs");
  EXPECT_EQ(special_repository_open_place(bare.root()), "'packed-refs' is a FIFO, not a regular file");
}

}  // namespace
}  // namespace tolv::git
