#include "git/core/regex_match_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

// The lost match data are freed for libgit2 1.5 alone, told apart from the rest of the program;
// any other libgit2 leaves every call to pcre2, and says why.
TEST(RegexMatchData, FreesOnlyForTheLibgit2ItWasMadeFor) {
  struct Row {
    LibraryVersion version;
    bool code_found;
    std::optional<std::string> named;  // what the refusal names; none where the data are freed
  };
  const std::vector<Row> rows{
      {{1, 5, 0}, true, std::nullopt},
      {{1, 5, 2}, true, std::nullopt},
      {{1, 6, 4}, true, "libgit2 1.6.4"},
      {{1, 4, 0}, true, "libgit2 1.4.0"},
      {{2, 5, 0}, true, "libgit2 2.5.0"},
      {{1, 5, 0}, false, "not a library of its own"},
  };
  for (const Row& row : rows) {
    const auto refusal = regex_match_release_refusal(row.version, row.code_found);
    ASSERT_EQ(refusal.has_value(), row.named.has_value()) << row.version.major << "." << row.version.minor;
    if (refusal) {
      EXPECT_NE(refusal->find(*row.named), std::string::npos) << *refusal;
    }
  }
  // The libgit2 linked here is the one it was made for.
  ensure_libgit2();
  EXPECT_TRUE(prepare_regex_match_release());
}

}  // namespace
}  // namespace tolv::git
