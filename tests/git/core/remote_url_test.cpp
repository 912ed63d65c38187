#include "git/core/remote_url.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace tolv::git {
namespace {

TEST(RemoteUrl, MaskingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@example.com/repo.git", "https://***@example.com/repo.git"},
      {"https://user@example.com/repo.git", "https://***@example.com/repo.git"},
      {"ssh://git@example.com/repo.git", "ssh://***@example.com/repo.git"},
      {"git@example.com:org/repo.git", "***@example.com:org/repo.git"},
      {"user:pw@example.com:org/repo.git", "***@example.com:org/repo.git"},
      {"https://a@b@example.com/x", "https://***@example.com/x"},
      {"https://example.com/repo.git?token=abc", "https://example.com/repo.git?***"},
      {"https://example.com/repo#frag?x=1", "https://example.com/repo#***"},
      {"https://u:p@example.com/r?q=1#f", "https://***@example.com/r?***"},
      {"https://example.com/a@b/repo.git", "https://example.com/a@b/repo.git"},
      {"C:\\Users\\me\\repo", "C:\\Users\\me\\repo"},
      {"word", "word"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(redact_url_credentials(url), masked) << url;
}

TEST(RemoteUrl, CredentialDetectionTable) {
  const std::pair<std::string, bool> cases[] = {
      {"https://user:secret@example.com/repo.git", true},
      {"https://user@example.com/repo.git", true},
      {"HTTP://@example.com/repo.git", true},
      {"ssh://git@example.com/repo.git", false},
      {"ssh://git:pw@example.com/repo.git", true},
      {"git@example.com:org/repo.git", false},
      {"git:pw@example.com:org/repo.git", true},
      {"https://example.com/repo.git?foo=1&page=2", false},
      {"https://example.com/r?Private-Token=x", true},
      {"https://example.com/r?X-Amz-Signature=x", true},
      {"https://example.com/r?api%5Fkey=x", true},
      {"https://example.com/r?mytoken=x", true},
      {"https://example.com/r?key=x", false},
      {"https://example.com/r?tokenizer=x", false},
      {"https://example.com/r?&&=x&a+b=1", false},
      {"https://example.com/r#sig=abc", true},
      {"https://example.com/r?page=1#db_secret", true},
      {"C:\\Users\\me\\repo", false},
      {"word", false},
      {"://u:p@host", true},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_has_credentials(url), expected) << url;
}

TEST(RemoteUrl, SensitiveKeys) {
  for (const char* name : {"token", "TOKEN", "api-key", "x_amz_signature", "_sig", "client-secret", "credentials",
                           "auth", "jwt", "db_secret", "my_key"}) {
    EXPECT_TRUE(is_sensitive_key(name)) << name;
  }
  for (const char* name : {"", "key", "tokenizer", "page", "authority", "signed", "sigma"}) {
    EXPECT_FALSE(is_sensitive_key(name)) << name;
  }
}

TEST(RemoteUrl, ValidationMessagesInOrder) {
  const std::string credentials =
      "Remote URLs must not contain embedded credentials; use a Git credential helper, SSH agent, or Tolv sign-in "
      "instead";
  const std::pair<std::string, std::string> cases[] = {
      {"", "Remote URL must not be empty"},
      {"   ", "Remote URL must not be empty"},
      {"\xE2\x80\x83", "Remote URL must not be empty"},
      {"https://example.com/repo.git\n", "Remote URL must not contain control characters"},
      {"https://example.com/\x7Frepo", "Remote URL must not contain control characters"},
      {"https://example.com/\xC2\x85repo", "Remote URL must not contain control characters"},
      {"https://user@example.com/repo.git", credentials},
      {"http://user:pw@example.com/repo.git?x=1", credentials},
      {"https://example.com/repo.git?access_token=1", credentials},
      {"https://example.com/repo.git", ""},
      {"ssh://git@example.com/repo.git", ""},
      {"git@example.com:org/repo.git", ""},
  };
  for (const auto& [url, message] : cases) {
    auto checked = validate_remote_url(url);
    EXPECT_EQ(checked ? std::string() : checked.error(), message) << url;
  }
}

TEST(RemoteUrl, CredentialsNeverReachTheLog) {
  testing::clear_captured_log();
  EXPECT_FALSE(validate_remote_url("https://user:hunter2@example.com/repo.git"));
  for (const auto& line : testing::captured_log_lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST(RemoteUrl, SanitizeMessage) {
  const std::string url = "https://user:pw@example.com/repo.git";
  EXPECT_EQ(sanitize_remote_message("failed to fetch " + url + "; retry " + url, url),
            "failed to fetch https://***@example.com/repo.git; retry https://***@example.com/repo.git");
  const std::string other = "failed: https://example.com/repo.git";
  EXPECT_EQ(sanitize_remote_message(other, url), other);
  EXPECT_EQ(sanitize_remote_message("text", ""), "text");
}

}  // namespace
}  // namespace tolv::git
