// Each service's user record mapped to the sign-in's user information.
#include "hosting_auth/provider_user.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(ProviderUser, MapsEachServicesRecord) {
  struct Case {
    GitProvider provider;
    const char* reply;
    UserInfo expected;
  };
  // Ids become text only from whole numbers for GitHub and GitLab: -3 gives "-3", but 1.5 and the
  // text "12" give "". 9223372036854775808 is one more than a signed 64-bit integer can hold and
  // also gives "". An absent optional member stays nullopt, whereas an empty name is kept as an
  // empty text. A Bitbucket avatar is read only through its nested object, and a reply that is no
  // object yields an empty record.
  const Case cases[] = {
      {GitProvider::GitHub, R"({"id":42,"login":"octo","email":null,"avatar_url":"https://a","name":"Octo"})",
       {"42", "octo", std::nullopt, "https://a", "Octo"}},
      {GitProvider::GitHub, R"({"id":-3,"login":"neg"})", {"-3", "neg", std::nullopt, std::nullopt, std::nullopt}},
      {GitProvider::GitHub, R"({"id":1.5,"login":7})", {"", "", std::nullopt, std::nullopt, std::nullopt}},
      {GitProvider::GitHub, R"({"id":9223372036854775808})", {"", "", std::nullopt, std::nullopt, std::nullopt}},
      {GitProvider::GitLab, R"({"id":"12","username":"lab","email":"l@x","name":""})",
       {"", "lab", "l@x", std::nullopt, ""}},
      {GitProvider::Bitbucket,
       R"({"uuid":"{abc}","username":"bb","display_name":"B B","links":{"avatar":{"href":"https://b"}}})",
       {"{abc}", "bb", std::nullopt, "https://b", "B B"}},
      {GitProvider::Bitbucket, R"({"uuid":"{abc}","links":{"avatar":"https://b"}})",
       {"{abc}", "", std::nullopt, std::nullopt, std::nullopt}},
      {GitProvider::Bitbucket, R"(["not","an","object"])", {"", "", std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The mapping returns a UserInfo and no error, so unusable members show up as empty values
    // here.
    UserInfo got = user_info_from_reply(c.provider, Json::parse(c.reply));
    EXPECT_EQ(got.id, c.expected.id) << c.reply;
    EXPECT_EQ(got.username, c.expected.username) << c.reply;
    EXPECT_EQ(got.email, c.expected.email) << c.reply;
    EXPECT_EQ(got.avatar_url, c.expected.avatar_url) << c.reply;
    EXPECT_EQ(got.name, c.expected.name) << c.reply;
  }
}

}  // namespace
}  // namespace tolv
