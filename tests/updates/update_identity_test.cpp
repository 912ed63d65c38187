// Suites: InstallId, Hex, SemanticVersion
// The install identity file, the hexadecimal codec and version precedence.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/temp_dir.h"
#include "updates/semantic_version.h"
#include "updates/update_identity.h"
#include "support/git_fixture.h"

namespace tolv::updates {
namespace {

using testing::read_text;
using testing::write_file;

// The identity is matched as a lower-case version 4 UUID: the third group starts with 4, the
// fourth with 8, 9, a or b. The file holds exactly that text with no line ending, and a second
// call reads it back instead of drawing a new one.
TEST(InstallId, FirstCallCreatesFolderAndVersion4IdLaterCallsReturnIt) {
  testing::TempDir temp;
  auto file = temp.path() / "data" / "com.tolv.studio" / "update-install-id";
  auto first = load_install_id(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(read_text(file), *first);
  EXPECT_EQ(load_install_id(file).value(), *first);
  EXPECT_EQ(read_text(file), *first);
}

// Surrounding whitespace is trimmed, then 36 characters are needed: 35 or 37 are refused. Letter
// case is kept as stored. The fourth case has no hyphens at all and still passes, so hyphen
// positions are not enforced, while "g" is refused.
TEST(InstallId, StoredTextsAcceptedOrRefused) {
  const std::string id = "0f8c2a4e-5b6d-4c7e-9f10-a1b2c3d4e5f6";
  struct Case {
    std::string stored;
    std::optional<std::string> expected;  // nothing: "Invalid installation identity"
  } cases[] = {
      {id + "\n", id},
      {"  " + id + " \t", id},
      {"0F8C2A4E-5B6D-4C7E-9F10-A1B2C3D4E5F6", "0F8C2A4E-5B6D-4C7E-9F10-A1B2C3D4E5F6"},
      {"0f8c2a4e5b6d4c7e9f10a1b2c3d4e5f60000", "0f8c2a4e5b6d4c7e9f10a1b2c3d4e5f60000"},
      {id.substr(0, 35), std::nullopt},
      {id + "0", std::nullopt},
      {"", std::nullopt},
      {"g" + id.substr(1), std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps one stored text from reaching the next.
    testing::TempDir temp;
    auto file = temp.path() / "update-install-id";
    write_file(file, c.stored);
    auto loaded = load_install_id(file);
    if (c.expected) {
      ASSERT_TRUE(loaded) << c.stored << ": " << loaded.error();
      EXPECT_EQ(*loaded, *c.expected);
    } else {
      ASSERT_FALSE(loaded) << c.stored;
      EXPECT_EQ(loaded.error(), "Invalid installation identity");
    }
    // This holds for refused texts too: a damaged file yields an error and is not replaced by a
    // new identity.
    EXPECT_EQ(read_text(file), c.stored);  // never rewritten
  }
}

TEST(InstallId, PathAndFileSystemFailures) {
  // A bare file name, with no folder part, gets a fixed message instead of an operating system
  // error.
  EXPECT_EQ(load_install_id("update-install-id").error(), "Invalid install identity path");
  testing::TempDir temp;
  // A regular file stands where a folder is needed, so the folder cannot be made. Only the "(os
  // error" part is checked, which leaves the error number open.
  write_file(temp.path() / "blocker", "x");
  auto under_file = load_install_id(temp.path() / "blocker" / "update-install-id");
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error().find("(os error"), std::string::npos) << under_file.error();
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // The length 3 is passed because the literal starts with a zero byte, which would otherwise end
  // the string at once.
  EXPECT_EQ(encode_hex(std::string("\x00\xAB\xFF", 3)), "00abff");
  EXPECT_EQ(encode_hex(""), "");
  EXPECT_EQ(decode_hex("00AbfF").value(), std::string("\x00\xAB\xFF", 3));
  EXPECT_EQ(decode_hex("").value(), "");
  // Odd length, a letter past f, a sign that number parsers such as strtoul accept, and two bytes
  // that are not ASCII.
  for (const char* bad : {"abc", "0g", "+f", "\xc3\xa9"}) {
    auto decoded = decode_hex(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error(), "Invalid hexadecimal data");
  }
}

// A pre-release sorts below its release, so 1.0.4-rc.2 is not newer than 1.0.4. Build metadata
// counts here, unlike in the SemVer standard: 1.0.4+1 is newer than 1.0.4.
TEST(SemanticVersion, PrecedenceAgainstTheCurrentVersion) {
  const auto current = parse_semantic_version("1.0.4").value();
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {
      {"1.0.5", true},   {"1.1.0-rc.1", true}, {"1.0.4+1", true},   {"1.0.5-beta.1", true}, {"2.0.0", true},
      {"1.0.4", false},  {"1.0.4-rc.2", false}, {"1.0.3", false},   {"0.9.9", false},
  };
  for (const auto& c : cases) {
    auto version = parse_semantic_version(c.version);
    ASSERT_TRUE(version) << c.version;
    EXPECT_EQ(compare_versions(*version, current) > 0, c.newer) << c.version;
  }
}

TEST(SemanticVersion, IdentifierOrdering) {
  // Each version sorts strictly below the next.
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.0+1",          "1.0.0+01",      "1.0.0+2",          "1.0.0+2.0",
                             "1.0.0+a"};
  // Neighbours are compared in both directions. The list shows numbers ordered by value (beta.2
  // before beta.11), numbers before words (alpha.1 before alpha.beta), and equal build numbers
  // ordered by leading zeros (+1 before +01).
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i]).value();
    auto higher = parse_semantic_version(ascending[i + 1]).value();
    EXPECT_TRUE(compare_versions(lower, higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(higher, lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemanticVersion, RefusedTexts) {
  for (const char* bad : {"v1.0.5", "1.0", "01.0.5", "1.00.5", "1.0.5-", "1.0.5-01", "1.0.5+", " 1.0.5", "1.0.5 ", ""}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << '"' << bad << '"';
  }
  // Leading zeros are refused in the core numbers and in numeric pre-release parts, but allowed in
  // build metadata.
  EXPECT_TRUE(parse_semantic_version("1.0.5+001"));
}

}  // namespace
}  // namespace tolv::updates
