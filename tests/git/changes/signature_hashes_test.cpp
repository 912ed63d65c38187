// Scores made from a signature's hashes are libgit2's own scores of the same pair, and their
// ceilings are never below them.
#include "git/changes/signature_hashes.h"

#include <gtest/gtest.h>

#include <git2/sys/hashsig.h>

#include <random>
#include <string>
#include <vector>

namespace tolv::git {
namespace {

// Texts of many shapes: sharing lines with each other or not, repeated lines, long lines split
// into several hashes, CRLF, tabs and spaces, binary bytes, a line without its newline.
std::vector<std::string> signature_texts() {
  // The fixed seed makes the same texts on each run, so the text numbers in a failure message can
  // be looked up again.
  std::mt19937 random(7);
  // A pool of 4 gives at most 4 * 9 = 36 different lines, so long texts repeat them; a pool of
  // 5000 gives mostly distinct ones.
  auto line = [&](int pool) { return "value " + std::to_string(random() % pool) + " = " + std::to_string(random() % 9); };
  std::vector<std::string> made;
  for (int count : {1, 2, 5, 60, 126, 127, 128, 300, 2000}) {
    for (int pool : {4, 50, 5000}) {
      std::string text;
      for (int at = 0; at < count; ++at) text += line(pool) + (at % 5 == 0 ? "\r\n" : "\n");
      made.push_back(text);
      // The cut at half the bytes can fall inside a line, which the run of 200 x's then lengthens.
      // The rest is shared with the text before it, which makes pairs that score high.
      made.push_back("\t  " + text.substr(0, text.size() / 2) + std::string(200, 'x') + "\n" + text.substr(text.size() / 2));
    }
  }
  // The length is given because the literal holds NUL bytes: 3 + 6 + 1 = 10. Text 20 is the plain
  // one of 60 lines from the pool of 50.
  made.push_back(std::string("\0\1\2binary\0", 10) + made[20]);
  made.push_back("no newline at the end");
  return made;
}

TEST(SignatureHashes, ScoresEveryPairAsLibgit2Does) {
  ensure_libgit2();
  const auto all = signature_texts();
  for (int whitespace : {GIT_HASHSIG_NORMAL, GIT_HASHSIG_IGNORE_WHITESPACE, GIT_HASHSIG_SMART_WHITESPACE}) {
    // Without the small-files flag libgit2 refuses to sign the shortest texts, and the creation
    // below would fail.
    const auto option = static_cast<git_hashsig_option_t>(whitespace | GIT_HASHSIG_ALLOW_SMALL_FILES);
    std::vector<HashSig> sigs;
    std::vector<std::optional<SignatureHashes>> hashes;
    for (const auto& text : all) {
      git_hashsig* made = nullptr;
      ASSERT_EQ(git_hashsig_create(&made, text.data(), text.size(), option), 0);
      sigs.emplace_back(made);
      hashes.push_back(signature_hashes(made));
      ASSERT_TRUE(hashes.back().has_value()) << "no hashes read of text " << hashes.size() - 1;
    }
    int alike = 0, below_half_found_soon = 0;
    for (std::size_t a = 0; a < sigs.size(); ++a) {
      for (std::size_t b = 0; b < sigs.size(); ++b) {
        const int expected = git_hashsig_compare(sigs[a].get(), sigs[b].get());
        ASSERT_EQ(compare_signature_hashes(*hashes[a], *hashes[b]), expected)
            << "texts " << a << " and " << b << ", whitespace option " << whitespace;
        ASSERT_GE(signature_score_ceiling(*hashes[a], *hashes[b]), expected)
            << "texts " << a << " and " << b << ", whitespace option " << whitespace;
        // A ceiling of 100 for every pair would pass the check above; this counts the pairs that
        // the ceiling alone puts below 50.
        below_half_found_soon += expected < 50 && signature_score_ceiling(*hashes[a], *hashes[b]) < 50;
        // A text paired with itself is left out, or the 56 such pairs could meet the minimum
        // alone.
        alike += a != b && expected >= 50;
      }
    }
    EXPECT_GT(alike, 20) << "too few similar pairs to show anything";
    EXPECT_GT(below_half_found_soon, 1000) << "the ceiling rules out too few pairs to be of use";
  }
}

TEST(SignatureHashes, NoneForASignatureWithoutHashes) {
  ensure_libgit2();
  // Signing these succeeds, yet blank lines leave nothing to hash, so the answer is an empty
  // optional.
  for (const std::string text : {"", "\n\n\n", "   \n"}) {
    git_hashsig* made = nullptr;
    ASSERT_EQ(git_hashsig_create(&made, text.data(), text.size(),
                                 static_cast<git_hashsig_option_t>(GIT_HASHSIG_SMART_WHITESPACE | GIT_HASHSIG_ALLOW_SMALL_FILES)),
              0);
    HashSig sig(made);
    EXPECT_FALSE(signature_hashes(sig.get()).has_value()) << "text " << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tolv::git
