// Joining requested paths to the project root and the read, list and write guards.
#include "files/project_paths.h"

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

TEST(ProjectPaths, JoinsTextuallyWithoutLeavingTheFilesystemRoot) {
  const fs::path root = "/work/project";
  struct Case {
    const char* requested;
    const char* joined;
  };
  // Joining only computes a path and does not judge it: ../outside.txt leaves the project, and an
  // absolute request replaces the root. Four steps up from a root two levels deep stop at the top,
  // giving /x.
  const Case cases[] = {
      {"a/b.txt", "/work/project/a/b.txt"},
      {"./a//b/", "/work/project/a/b"},
      {"sub/../file.txt", "/work/project/file.txt"},
      {"../outside.txt", "/work/outside.txt"},
      {"../../../../x", "/x"},
      {"/etc/passwd", "/etc/passwd"},
      {"", "/work/project/"},
      {"a\\b", "/work/project/a\\b"},
  };
  // Path comparison goes element by element and sees a trailing slash, so the row for an empty
  // request expects /work/project/ and not the form without it.
  for (const auto& c : cases) EXPECT_EQ(join_to_root(root, c.requested), fs::path(c.joined)) << c.requested;
}

TEST(ProjectPaths, ExcludedNamesMatchOnlyAsciiCaseFolded) {
  const std::vector<std::string> names = FileService().excluded_names;
  for (const char* name : {".git", ".Git", "Node_Modules", "BUILD", "dist", "__pycache__"}) {
    EXPECT_TRUE(matches_excluded_name(name, names)) << name;
  }
  // Names are compared whole, so a longer name such as builds or .gitignore does not match, nor
  // does one with a letter outside ASCII.
  for (const char* name : {"builds", ".gitignore", "git", "targets", "B\xC3\x9CILD"}) {
    EXPECT_FALSE(matches_excluded_name(name, names)) << name;
  }
}

TEST(ProjectPaths, ForbiddenComponentsAreJudgedBelowTheRootOnly) {
  const std::vector<std::string> names = FileService().excluded_names;
  // The build folder above the root is ignored; only src and a are judged.
  EXPECT_FALSE(has_forbidden_component(names, "/build/project/src/a", "/build/project"));
  EXPECT_TRUE(has_forbidden_component(names, "/build/project/Target/a", "/build/project"));
  // The path /build/projects merely starts with the same text as the root and does not lie below
  // it. The whole path is then judged, and its build component counts.
  EXPECT_TRUE(has_forbidden_component(names, "/build/projects/a", "/build/project"));
  EXPECT_FALSE(has_forbidden_component(names, "/build/project", "/build/project"));
}

TEST(ProjectPaths, ReadGuardRefusesWhatLeavesTheProject) {
  ProjectFolder project;
  project.put("src/main.rs", "fn main() {}\n");
  project.put("node_modules/x/index.js", "x");
  std::ofstream(project.outside() / "secret.txt") << "secret";
  fs::create_symlink(project.outside() / "secret.txt", project.root() / "leak.txt");
  fs::create_symlink(project.root() / "src", project.root() / "src-link");
  const fs::path root = project.root();

  EXPECT_TRUE(is_path_allowed(project.service(), root / "src/main.rs"));
  EXPECT_TRUE(is_path_allowed(project.service(), root));
  EXPECT_TRUE(is_path_allowed(project.service(), root / "src-link/main.rs"));  // a link inside stays inside
  EXPECT_FALSE(is_path_allowed(project.service(), join_to_root(root, "../secret.txt")));
  EXPECT_FALSE(is_path_allowed(project.service(), project.outside() / "secret.txt"));
  // By its text this path is inside the root, so the guard has to resolve the link to see that it
  // leads out.
  EXPECT_FALSE(is_path_allowed(project.service(), root / "leak.txt"));
  EXPECT_FALSE(is_path_allowed(project.service(), root / "NODE_MODULES/x/index.js"));
  // Reading needs an existing path; a file still to be created is judged by
  // is_write_target_allowed instead.
  EXPECT_FALSE(is_path_allowed(project.service(), root / "missing.txt"));

  // The same path was allowed above, so the refusal now comes from the cleared root alone.
  project.service().clear_root();
  EXPECT_FALSE(is_path_allowed(project.service(), root / "src/main.rs"));
}

TEST(ProjectPaths, WriteGuardJudgesTheNearestExistingAncestorAndTheNamesToCreate) {
  ProjectFolder project;
  fs::create_directories(project.outside() / "elsewhere");
  fs::create_symlink(project.outside() / "elsewhere", project.root() / "out-link");
  const fs::path root = project.root();

  // Neither new nor new/dir exists, so the root is the nearest existing ancestor and the remaining
  // names are checked one by one.
  EXPECT_TRUE(is_write_target_allowed(project.service(), root / "new/dir/file.txt"));
  EXPECT_TRUE(is_write_target_allowed(project.service(), root / "builds/x"));
  EXPECT_FALSE(is_write_target_allowed(project.service(), root / "dist/app.js"));
  // Target is not on disk yet, so only its name can rule it out.
  EXPECT_FALSE(is_write_target_allowed(project.service(), root / "new/Target/x"));
  // The nearest existing ancestor is the link, which resolves to a folder outside the root.
  EXPECT_FALSE(is_write_target_allowed(project.service(), root / "out-link/file.txt"));
  EXPECT_FALSE(is_write_target_allowed(project.service(), project.outside() / "new.txt"));
  // The path begins with the root, but its two parent steps undo missing and then leave the
  // project.
  EXPECT_FALSE(is_write_target_allowed(project.service(), root / "missing/../../new.txt"));
}

TEST(ProjectPaths, AProjectNamedLikeAnExcludedNameStaysReachable) {
  testing::TempDir temp;
  // The root itself bears an excluded name. If the guards judged the full path instead of the part
  // below the root, nothing in this project could be read or written.
  fs::path root = temp.path() / "build";
  fs::create_directories(root);
  std::ofstream(root / "a.txt") << "a";
  FileService service;
  service.set_root(fs::canonical(root));
  EXPECT_TRUE(is_path_allowed(service, root / "a.txt"));
  EXPECT_TRUE(is_write_target_allowed(service, root / "b.txt"));
}

}  // namespace
}  // namespace tolv
