// Language names and binary extensions from file names.
#include "files/language_tables.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(LanguageTables, NamesLanguagesByLowercasedExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> language;
  };
  // Only the text after the last dot of the final name counts, so a.b.c.py is Python. A leading
  // dot, as in .gitignore, starts no extension, and a trailing dot leaves an empty one; both give
  // no language.
  const Case cases[] = {
      {"main.RS", "Rust"},
      {"main.Rs", "Rust"},
      {"src/main.rs", "Rust"},
      {"App.TSX", "TypeScript (TSX)"},
      {"Dockerfile", std::nullopt},
      {"Makefile", std::nullopt},
      {"build.dockerfile", "Dockerfile"},
      {"README.markdown", "Markdown"},
      {"notes.md", "Markdown"},
      {"config.yml", "YAML"},
      {"config.yaml", "YAML"},
      {"style.less", "CSS"},
      {"script.bash", "Shell"},
      {"header.hpp", "C/C++ Header"},
      {".gitignore", std::nullopt},
      {"name.", std::nullopt},
      {"a.b.c.py", "Python"},
      {"dir.py/", "Python"},
      {"..", std::nullopt},
      {"x.\xE2\x84\xAAt", "Kotlin"},  // KELVIN SIGN lowercases to "k"
      {"bad.p\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

TEST(LanguageTables, TellsBinaryExtensions) {
  // Case is ignored here too, and a.tar.gz is judged by gz alone.
  for (const char* path : {"PHOTO.JPG", "lib.so", "lib.a", "main.o", "Foo.class", "font.woff2", "x.PNG", "a.tar.gz"}) {
    EXPECT_TRUE(is_binary_extension(path)) << path;
  }
  // Near misses that must stay text: the extension is matched whole, and bin is a complete file
  // name without an extension.
  for (const char* path : {"data.json", "image.svg", "archive.tgz", "x.7zip", "y.ico2", ".gitignore", "name.",
                           "bin", "bad.p\xFF"}) {
    EXPECT_FALSE(is_binary_extension(path)) << path;
  }
}

TEST(LanguageTables, PathTextReplacesInvalidBytes) {
  EXPECT_EQ(path_to_text("dir/ok.txt"), "dir/ok.txt");
  // The invalid byte turns into U+FFFD, so the result is for display and cannot be used to open
  // the file.
  EXPECT_EQ(path_to_text("dir/\xFFx"), "dir/\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace tolv
