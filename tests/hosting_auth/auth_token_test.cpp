// Suites: AuthTokenJson, GitProviderText
// The stored JSON form of a sign-in token: what is written, and what a reader accepts.
#include "hosting_auth/auth_token.h"

#include <gtest/gtest.h>

#include "json/encode.h"

namespace tolv {
namespace {

// A service name, a text with a quote in it, an absent refresh token and a half-second expiry go
// through one token, so key order, escaping, null and fraction length are all fixed by whole-text
// comparison. A changed key order fails here even though the JSON would mean the same.
TEST(AuthTokenJson, WritesFieldsInOrderWithTheFewestFractionDigits) {
  AuthToken token{GitProvider::GitLab, "a\"b", std::nullopt, UtcTime{1893456000, 500000000},
                  UserInfo{"7", "octo", std::nullopt, "https://x/a.png", "Octo"}};
  // In these raw strings the backslash before the quote is a real character of the expected text.
  // 500000000 nanoseconds come out as three digits, .500.
  EXPECT_EQ(encode_json(to_json_value(token)).value(),
            R"({"provider":"GitLab","access_token":"a\"b","refresh_token":null,"expires_at":"2030-01-01T00:00:00.500Z",)"
            R"("user_info":{"id":"7","username":"octo","email":null,"avatar_url":"https://x/a.png","name":"Octo"}})");
  // With zero nanoseconds the fraction and its dot vanish, and a missing user is written as null
  // instead of the key being left out.
  token.expires_at = UtcTime{1893456000, 0};
  token.user_info.reset();
  EXPECT_EQ(encode_json(to_json_value(token)).value(),
            R"({"provider":"GitLab","access_token":"a\"b","refresh_token":null,"expires_at":"2030-01-01T00:00:00Z",)"
            R"("user_info":null})");
  auto back = auth_token_from_json(encode_json(to_json_value(token)).value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->access_token, "a\"b");
  EXPECT_EQ(back->expires_at, token.expires_at);
}

// Each text is either readable or not; the error wording is not compared. A null and a missing
// optional member are equally acceptable, while a member of the wrong type refuses the whole
// token.
TEST(AuthTokenJson, ReaderAcceptsAndRefusesByTheRules) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"(  {"provider":"GitHub","access_token":"t"}  )", true},  // optional members missing, whitespace around
      {R"({"provider":"GitHub","access_token":"t","extra":[1,2]})", true},  // unknown key skipped
      {R"({"provider":"GitHub","access_token":"t","refresh_token":null,"expires_at":null,"user_info":null})", true},
      {R"(["Bitbucket","t","r","2030-01-01T00:00:00Z",["u1","me",null,null,"Me"]])", true},  // array form
      {R"({"provider":"GitHub","access_token":"t","access_token":"u"})", false},  // repeated key
      {R"({"provider":"GitHub","access_token":"t","user_info":{"id":"1","username":"a","id":"2"}})", false},
      {R"({"provider":"github","access_token":"t"})", false},  // ids are not names
      {R"({"provider":"GitHub"})", false},
      {R"({"provider":"GitHub","access_token":5})", false},
      {R"({"provider":"GitHub","access_token":"t","refresh_token":7})", false},
      {R"({"provider":"GitHub","access_token":"t","expires_at":"tomorrow"})", false},
      {R"({"provider":"GitHub","access_token":"t","expires_at":"2030-01-01T00:00:00+ab:cd"})", false},
      {R"({"provider":"GitHub","access_token":"t","user_info":{"id":"1"}})", false},
      {R"({"provider":"GitHub","access_token":"t"} x)", false},  // text after the object
      {R"(["GitHub","t"])", false},  // short array
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth_token_from_json(c.text).ok(), c.readable) << c.text;
  }
  // Index 3 is the array form, so a row inserted above it in the table would make these checks
  // read another token.
  auto array = auth_token_from_json(cases[3].text);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->provider, GitProvider::Bitbucket);
  EXPECT_EQ(array->refresh_token, "r");
  ASSERT_TRUE(array->user_info);
  EXPECT_EQ(array->user_info->name, "Me");
}

TEST(AuthTokenJson, OffsetsAreConvertedToUtc) {
  // A zone two hours ahead of UTC reaches midnight earlier, so 2 * 3600 = 7200 seconds are taken
  // off.
  auto token = auth_token_from_json(R"({"provider":"GitHub","access_token":"t","expires_at":"2030-01-01T00:00:00+02:00"})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->expires_at, (UtcTime{1893456000 - 7200, 0}));  // 22:00 UTC on 2029-12-31
}

TEST(GitProviderText, ParsesIdsInAnyCase) {
  EXPECT_EQ(provider_from_str("GITLAB").value(), GitProvider::GitLab);
  EXPECT_EQ(provider_from_str("GitHub").value(), GitProvider::GitHub);
  // The error repeats the input untouched and nothing is trimmed, hence the two spaces after the
  // colon.
  EXPECT_EQ(provider_from_str(" github").error(), "Unknown provider:  github");
  EXPECT_EQ(provider_from_str("gitea").error(), "Unknown provider: gitea");
}

}  // namespace
}  // namespace tolv
