// Writing project files: folders created, links and excluded names refused.
#include "files/file_write.h"

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

TEST(FileWrite, CreatesFoldersAndReplacesContent) {
  ProjectFolder project;
  // Neither new nor new/dir exists yet, so the write has to create both levels.
  ASSERT_TRUE(write_project_file(project.service(), "new/dir/file.txt", "hello\n"));
  EXPECT_EQ(project.read("new/dir/file.txt"), "hello\n");
  // Shorter text over longer shows that the old content is cut off; writing in place would leave
  // xello.
  ASSERT_TRUE(write_project_file(project.service(), "new/dir/file.txt", "x"));
  EXPECT_EQ(project.read("new/dir/file.txt"), "x");
  ASSERT_TRUE(write_project_file(project.service(), "new/dir/file.txt", ""));
  EXPECT_EQ(project.read("new/dir/file.txt"), "");
  // The fixture's read also returns an empty string for a missing file, so only this check shows
  // that writing empty text keeps the file.
  EXPECT_TRUE(fs::exists(project.root() / "new/dir/file.txt"));
}

TEST(FileWrite, RefusesLinksOutsidePathsAndExcludedNames) {
  ProjectFolder project;
  project.put("real.txt", "original");
  std::ofstream(project.outside() / "outside.txt") << "outside";
  fs::create_symlink(project.root() / "real.txt", project.root() / "inside-link.txt");
  fs::create_symlink(project.outside() / "outside.txt", project.root() / "outside-link.txt");

  // The target lies inside the project, so the path itself is acceptable; the refusal is about the
  // link and has its own message.
  auto inside = write_project_file(project.service(), "inside-link.txt", "changed");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "Refusing to overwrite a symbolic link; open and edit its target file directly");
  // A link that leads outside gets the general message, so the location is judged before the link
  // rule. The last two paths contain excluded names, one of them in another case and below src.
  for (const char* path : {"outside-link.txt", "../outside.txt", "target/x", "src/Build/out.o"}) {
    auto written = write_project_file(project.service(), path, "changed");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "Path outside project or forbidden") << path;
  }
  // An error alone would not prove that nothing was touched, so the contents are compared, and no
  // target folder may be left behind.
  EXPECT_EQ(project.read("real.txt"), "original");
  EXPECT_FALSE(fs::exists(project.root() / "target"));
  std::ifstream outside(project.outside() / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside");

  FileService empty;
  EXPECT_EQ(write_project_file(empty, "a.txt", "x").error(), "No project loaded");
}

TEST(FileWrite, ReportsTheSystemErrorForAFolderTarget) {
  ProjectFolder project;
  fs::create_directories(project.root() / "folder");
  // The path passes the guards, and the failure comes from the system: error 21 is the Linux code
  // for opening a directory to write.
  auto written = write_project_file(project.service(), "folder", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace tolv
