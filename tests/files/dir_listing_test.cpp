// Listing one folder of the project.
#include "files/dir_listing.h"

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

// Keeps the order of the entries, so comparing its result checks the sort as well as the content.
std::vector<std::string> names_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(DirListing, FoldersFirstThenByLowercaseNameWithoutExcludedNames) {
  ProjectFolder project;
  project.put("c", "c");
  project.put("B", "bb");
  project.put("a.rs", "a");
  project.put("zeta/x.txt", "x");
  project.put("Alpha/x.txt", "x");
  project.put(".gitignore", "x");
  project.put("builds/x", "x");
  project.put("Node_Modules/x", "x");
  project.put(".Git/x", "x");
  project.put("dist", "plain file named dist");

  // The empty string and a dot both stand for the project root.
  for (const std::string directory : {"", "."}) {
    auto entries = list_project_dir(project.service(), directory);
    ASSERT_TRUE(entries) << entries.error();
    // Lowercased comparison puts a.rs before B, which plain byte order would not. Node_Modules and
    // .Git are dropped in any case, and dist even as a plain file, while builds stays because the
    // whole name must match.
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"Alpha", "builds", "zeta", ".gitignore", "a.rs", "B", "c"}));
  }
  auto entries = list_project_dir(project.service(), ".");
  const FileEntry& alpha = (*entries)[0];
  EXPECT_EQ(alpha.path, "Alpha");
  EXPECT_TRUE(alpha.is_directory);
  EXPECT_EQ(alpha.language, std::nullopt);
  // Index 4 follows from the order above: three folders, then .gitignore, then a.rs.
  const FileEntry& rust = (*entries)[4];
  EXPECT_EQ(rust.path, "a.rs");
  EXPECT_EQ(rust.language, "Rust");
  EXPECT_EQ(rust.size, 1u);
  ASSERT_TRUE(rust.modified);
  // The time is in seconds since the epoch; the wide tolerance absorbs a slow run or coarse file
  // times.
  EXPECT_NEAR(static_cast<double>(*rust.modified), static_cast<double>(std::time(nullptr)), 120);

  // Entry paths are relative to the root, not to the listed folder, so one can be passed straight
  // back as the next directory.
  auto nested = list_project_dir(project.service(), alpha.path);
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ((*nested)[0].path, "Alpha/x.txt");
}

TEST(DirListing, LinksAreListedAsLinksAndRefusedOutside) {
  ProjectFolder project;
  project.put("real/x.txt", "x");
  fs::create_symlink(project.root() / "real", project.root() / "link");
  fs::create_symlink(project.outside(), project.root() / "escape");

  auto entries = list_project_dir(project.service(), ".");
  ASSERT_TRUE(entries);
  auto link = std::find_if(entries->begin(), entries->end(), [](const FileEntry& e) { return e.name == "link"; });
  ASSERT_NE(link, entries->end());
  // The link points to a folder, but the listing describes the link without following it: not a
  // directory, size 0, and no time.
  EXPECT_EQ(to_json_value(*link), Json({{"path", "link"}, {"name", "link"}, {"path_is_utf8", true},
                                        {"is_directory", false}, {"size", 0}, {"modified", nullptr},
                                        {"language", nullptr}}));

  // Listing the link by name does follow it, because its target lies inside the project. A target
  // outside gives the same message as a missing or excluded folder, so the reply does not tell
  // them apart.
  EXPECT_TRUE(list_project_dir(project.service(), "link"));
  for (const char* directory : {"escape", "..", "/", "node_modules", "missing"}) {
    auto refused = list_project_dir(project.service(), directory);
    ASSERT_FALSE(refused) << directory;
    EXPECT_EQ(refused.error(), "Path outside project or forbidden") << directory;
  }
}

TEST(DirListing, NonUtf8NamesAreReplacedAndFlagged) {
  ProjectFolder project;
  project.put("bad\xFF.txt", "x");
  auto entries = list_project_dir(project.service(), ".");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  // The one byte 0xFF becomes the three bytes of U+FFFD. The shown name then no longer matches the
  // file on disk, which is what the false flag tells the caller.
  EXPECT_EQ((*entries)[0].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_FALSE((*entries)[0].path_is_utf8);
}

TEST(DirListing, EmptyFolderAndNoRoot) {
  ProjectFolder project;
  auto entries = list_project_dir(project.service(), ".");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  FileService empty;
  EXPECT_EQ(list_project_dir(empty, ".").error(), "No project loaded");
}

}  // namespace
}  // namespace tolv
