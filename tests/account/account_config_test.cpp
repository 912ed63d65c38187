// Suites: AccountConfig, AccountTokenResponse, AccountOAuthError, StoredAccountSession, FormBody
// Account configuration, token reply checks, OAuth error messages and the stored record's form.
#include <gtest/gtest.h>

#include "account/account_config.h"
#include "account/stored_session.h"
#include "account/token_response.h"
#include "json/parse.h"
#include "net/form_body.h"

namespace tolv::customer_auth {
namespace {

// Each refused URL departs from the accepted form in one respect: scheme, user info, port, path,
// query, fragment or the missing final slash. Port 443 may be written out because it is the HTTPS
// default, while 8443 is refused. Text that is no URL at all has an error of its own.
TEST(AccountConfig, AcceptsOnlyAnHttpsOriginEndingInSlash) {
  struct Case {
    const char* issuer;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://signin.example.com/", nullptr},
      {"https://signin.example.com:443/", nullptr},
      {"http://signin.example.com/", "Account issuer must be an HTTPS origin ending in /"},
      {"https://user@signin.example.com/", "Account issuer must be an HTTPS origin ending in /"},
      {"https://signin.example.com:8443/", "Account issuer must be an HTTPS origin ending in /"},
      {"https://signin.example.com/tenant/", "Account issuer must be an HTTPS origin ending in /"},
      {"https://signin.example.com/?a=b", "Account issuer must be an HTTPS origin ending in /"},
      {"https://signin.example.com/#top", "Account issuer must be an HTTPS origin ending in /"},
      {"https://signin.example.com", "Account issuer must be an HTTPS origin ending in /"},
      {"not a url", "Invalid account issuer"},
  };
  for (const auto& c : cases) {
    auto config = account_config_from(c.issuer, "client");
    if (c.error == nullptr) {
      // The message is streamed only when the assertion fails, so error() is not asked of an
      // accepted config. ASSERT ends the test before the next line reads a config that is not
      // there.
      ASSERT_TRUE(config) << c.issuer << ": " << config.error();
      EXPECT_EQ(config->issuer, c.issuer);  // kept as configured, ":443" included
    } else {
      ASSERT_FALSE(config) << c.issuer;
      EXPECT_EQ(config.error(), c.error) << c.issuer;
    }
  }
}

// Sends the built-in pair through the same check as any other values. The lengths are pinned too,
// so a dropped or added character fails even where the issuer would still be a valid origin.
TEST(AccountConfig, DefaultsAreValid) {
  auto config = account_config_from(kDefaultIssuer, kDefaultClientId);
  ASSERT_TRUE(config);
  EXPECT_EQ(std::string(kDefaultIssuer).size(), 27u);
  EXPECT_EQ(std::string(kDefaultClientId).size(), 32u);
}

// Does not look at the parse outcome before taking the value, so the text passed in must be valid
// JSON.
Json body(const std::string& text) { return parse_json(text).value(); }

// Each object reply breaks at most one member, so the expected error names the check that refused
// it. The array reply has no members and is reported as an invalid access token.
TEST(AccountTokenResponse, ChecksEachMemberInOrder) {
  // The longest access token accepted here; the third case appends one more 'a', making 16385, and
  // is refused.
  const std::string long_token(16384, 'a');
  struct Case {
    std::string reply;
    const char* error;
  };
  // The token type matches in any letter case but not with a trailing blank. The lifetime must be
  // a whole number from 1 to 86400, so 3600.0 and "60" fail. In the raw strings `\t` reaches the
  // JSON parser as an escape and becomes a tab. The no-break space case needs an ordinary literal,
  // where 'b' is written \x62 because a plain b would be read as part of \xA0.
  const Case cases[] = {
      {R"({"access_token":"a","token_type":"bearer","expires_in":86400})", nullptr},
      {R"({"access_token":")" + long_token + R"(","token_type":"BEARER","expires_in":1})", nullptr},
      {R"({"access_token":")" + long_token + R"(a","token_type":"Bearer","expires_in":1})", "Invalid access token"},
      {R"({"access_token":"a b","token_type":"Bearer","expires_in":1})", "Invalid access token"},
      {R"({"access_token":"a\tb","token_type":"Bearer","expires_in":1})", "Invalid access token"},
      {"{\"access_token\":\"a\xC2\xA0\x62\",\"token_type\":\"Bearer\",\"expires_in\":1}", "Invalid access token"},
      {R"({"access_token":"","token_type":"Bearer","expires_in":1})", "Invalid access token"},
      {R"(["a"])", "Invalid access token"},
      {R"({"access_token":"a","token_type":"Bearer ","expires_in":1})", "Unsupported token type"},
      {R"({"access_token":"a","token_type":"mac","expires_in":1})", "Unsupported token type"},
      {R"({"access_token":"a","expires_in":1})", "Unsupported token type"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":86401})", "Invalid token lifetime"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":0})", "Invalid token lifetime"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":3600.0})", "Invalid token lifetime"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":-5})", "Invalid token lifetime"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":"60"})", "Invalid token lifetime"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":null})", "Invalid refresh token"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":""})", "Invalid refresh token"},
  };
  for (const auto& c : cases) {
    // "old" is the fallback refresh token. A reply whose own refresh_token is null or empty is
    // still refused; the fallback covers an absent member.
    auto token = validate_account_token_response(body(c.reply), "https://i.example/", "client", "old");
    if (c.error == nullptr) {
      // Cut to 80 characters because the long-token replies would flood the output.
      EXPECT_TRUE(token) << c.reply.substr(0, 80) << ": " << token.error();
    } else {
      ASSERT_FALSE(token) << c.reply.substr(0, 80);
      EXPECT_EQ(token.error(), c.error) << c.reply.substr(0, 80);
    }
  }
}

TEST(AccountTokenResponse, BuildsTheSessionKeepingTheFallbackRefreshToken) {
  // Taken before the call, with unix_now() read again after it: expires_at must lie between the
  // two plus 600. An exact comparison would fail whenever the second changed in between.
  auto before = unix_now();
  auto kept = validate_account_token_response(body(R"({"access_token":"new","token_type":"bearer","expires_in":600})"),
                                              "https://i.example/", "client", "old-refresh");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, "new");
  EXPECT_GE(kept->expires_at, before + 600);
  EXPECT_LE(kept->expires_at, unix_now() + 600);
  EXPECT_EQ(kept->refresh_token, "old-refresh");
  EXPECT_EQ(kept->issuer, "https://i.example/");
  EXPECT_EQ(kept->client_id, "client");
  // A refresh token in the reply takes the place of the fallback.
  auto replaced = validate_account_token_response(
      body(R"({"access_token":"new","token_type":"bearer","expires_in":600,"refresh_token":"r2"})"),
      "https://i.example/", "client", "old-refresh");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->refresh_token, "r2");
}

TEST(AccountOAuthError, MapsCodesToMessages) {
  // A std::string, so the literals around it can be joined with +.
  const std::string support = kSupportAddress;
  // invalid_request is told apart by its description: "Service not found" means the API identifier
  // is missing, any other text here gets the general message. Codes are compared with their letter
  // case, so "Access_Denied" is unknown. A number as the code, or a reply that is a bare string,
  // also ends in the general message.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"error":"access_denied"})", "TOLV account access is not configured or was declined. Contact " + support + "."},
      {R"({"error":"invalid_scope"})", "TOLV account access is not configured or was declined. Contact " + support + "."},
      {R"({"error":"expired_token"})", "Sign-in expired; try again"},
      {R"({"error":"unauthorized_client"})", "TOLV account sign-in is not enabled for this app. Contact " + support +
                                                 " (account application / Device Code grant)."},
      {R"({"error":"invalid_request","error_description":"Service not found: https://x"})",
       "TOLV managed AI is not provisioned: the account provider's API identifier is missing. Contact " + support + "."},
      {R"({"error":"invalid_request","error_description":"bad"})",
       "TOLV account service could not complete sign-in. Try again or contact " + support + "."},
      {R"({"error":"Access_Denied"})", "TOLV account service could not complete sign-in. Try again or contact " + support + "."},
      {R"({"error":7})", "TOLV account service could not complete sign-in. Try again or contact " + support + "."},
      {R"("access_denied")", "TOLV account service could not complete sign-in. Try again or contact " + support + "."},
  };
  for (const auto& [reply, message] : cases) EXPECT_EQ(map_account_oauth_error(body(reply)), message) << reply;
}

// Compares the whole text, which fixes the field order, the lack of spaces and the null written
// for a missing refresh token. Reading that text back must turn the null into no refresh token
// again.
TEST(StoredAccountSession, WritesCompactJsonInFieldOrder) {
  StoredToken token{"at", 1700000000, std::nullopt, "https://i.example/", "client"};
  EXPECT_EQ(stored_token_text(token),
            R"({"access_token":"at","expires_at":1700000000,"refresh_token":null,"issuer":"https://i.example/","client_id":"client"})");
  auto read = parse_stored_token(stored_token_text(token));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->access_token, "at");
  EXPECT_EQ(read->expires_at, 1700000000);
  EXPECT_FALSE(read->refresh_token);
  EXPECT_EQ(read->client_id, "client");
}

TEST(StoredAccountSession, ReadsOnlyWellFormedRecords) {
  // The reader judges form, not usefulness: an empty token and a negative expiry pass, as do
  // unknown members, absent optional ones and trailing white space. 9223372036854775807 is the
  // largest signed 64-bit value, and one more is refused rather than wrapped. 1e3 is refused
  // although its value is whole. A repeated member and text after the object are refused too.
  const std::pair<const char*, bool> cases[] = {
      {R"({"access_token":"","expires_at":0})", true},
      {R"({"access_token":"a","expires_at":-3,"other":1} )", true},
      {R"({"access_token":"a","expires_at":9223372036854775807})", true},
      {R"({"access_token":"a","expires_at":9223372036854775808})", false},
      {R"({"access_token":"a","expires_at":1.5})", false},
      {R"({"access_token":"a","expires_at":1e3})", false},
      {R"({"access_token":"a"})", false},
      {R"({"access_token":1,"expires_at":1})", false},
      {R"({"access_token":"a","expires_at":1,"refresh_token":5})", false},
      {R"({"access_token":"a","access_token":"b","expires_at":1})", false},
      {R"({"access_token":"a","expires_at":1} x)", false},
      {R"([1])", false},
  };
  for (const auto& [text, accepted] : cases) {
    auto read = parse_stored_token(text);
    // The cast is needed because the conversion to bool is explicit.
    EXPECT_EQ(static_cast<bool>(read), accepted) << text;
    // Every refusal gives the same message, whatever was wrong with the record.
    if (!read) EXPECT_EQ(read.error(), "Sign in to TOLV again");
  }
}

// A space becomes %20, not '+'. '&' and '=' inside a value are escaped, since they would otherwise
// start a new field or split a pair, while '~' and '_' stay as they are.
TEST(FormBody, EncodesFieldsInOrder) {
  EXPECT_EQ(net::form_body({{"grant_type", "urn:ietf:params"}, {"scope", "openid ai:chat"}, {"x", "a&b=c~"}}),
            "grant_type=urn%3Aietf%3Aparams&scope=openid%20ai%3Achat&x=a%26b%3Dc~");
}

}  // namespace
}  // namespace tolv::customer_auth
