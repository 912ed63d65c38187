// Which configuration keys and values are hidden from the page.
#include <gtest/gtest.h>

#include "git/config/config_access.h"

namespace tolv {
namespace {

TEST(ConfigAccess, SensitiveKeysAreWholeComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"credential.helper", true},       {"CREDENTIAL.Helper", true},     {"credential.", true},
      {"credential", false},             {"user.password", true},         {"github.oauth_token", true},
      {"x.client_secret", true},         {"x.db_password", true},         {"http.extraHeader", true},
      {"a.b.Authorization", true},       {"x._token", true},              {"a..token", true},
      {"user.signingkey", false},        {"core.tokens", false},          {"x.my-token", false},
      {"user.name", false},              {"remote.origin.url", false},    {"x.tokenizer", false},
  };
  for (const auto& [key, sensitive] : cases) EXPECT_EQ(git::is_sensitive_config_key(key), sensitive) << key;
}

}  // namespace
}  // namespace tolv
