// Suites: VerifyCommitSignature
// Signature verification of commits Git did not sign.
#include "git/history/signature_check.h"

#include <gtest/gtest.h>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::TempRepo;

TEST(VerifyCommitSignature, UnsignedCommitIsAnAnswerNotAnError) {
  TempRepo repo;
  std::string upper = repo.head();
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  auto check = verify_commit_signature(repo.root(), upper);
  ASSERT_TRUE(check) << check.error().text();
  EXPECT_FALSE(check->valid);
  // Git prints nothing for a commit without a signature.
  EXPECT_EQ(check->output, "Git could not verify a signature for this commit.");
}

TEST(VerifyCommitSignature, UnknownOrAbbreviatedIdFailsBeforeGit) {
  TempRepo repo;
  EXPECT_EQ(verify_commit_signature(repo.root(), repo.head().substr(0, 8)).error().code, GIT_ENOTFOUND);
  EXPECT_EQ(verify_commit_signature(repo.root(), "").error().text(),
            "unable to parse OID - too short; class=Invalid (3)");
}

}  // namespace
}  // namespace tolv::git
