// Suites: DistributorConfig, SignedAnswer, DistributorCheck
// The distributor configuration, the signed check's acceptance rules on signed fixtures, and
// the check against a loopback distributor.
#include <gtest/gtest.h>

#include <cctype>

#include "support/release_signing.h"
#include "updates/distributor.h"
#include "updates/distributor_fixture.h"
#include "updates/update_check.h"
#include "updates/update_identity.h"

namespace tolv::updates {
namespace {

using testing_support::Distributor;
using testing_support::lookup;
using testing_support::offer;
using testing_support::Settings;

// Exercises the distributor side of the updater in three layers: turning settings into endpoint
// URLs and a key, judging a signed answer against the request it must echo, and running the whole
// check against a loopback server. The first two layers need no server. Each outcome is reduced to
// one string, a success value or the exact error text, so a table can compare both alike. The
// signed-answer tests start from an acceptable payload and alter a little of it, which ties a
// refusal to that change. The last layer also reads back the requests the server recorded.
const std::string kKey = testing::kTestPublicKeyHex;
// Refusal for addresses that parse but break the URL rules. Blank or unparseable ones count as not
// configured instead, so the table keeps the two messages apart.
constexpr const char* kUrlRule = "Use an HTTPS gateway /v1/distribution URL or a loopback distributor";

// Joins both derived endpoints into one string, so a single comparison covers the check URL and
// the heartbeat URL. A failed load yields its error text and neither URL is built.
std::string config_outcome(const Settings& settings) {
  auto config = load_distributor_config(lookup(settings));
  if (!config) return config.error();
  return signed_check_url(*config) + " | " + heartbeat_url(*config);
}

TEST(DistributorConfig, UrlRules) {
  struct Case {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://updates.example.com/v1/distribution/",
       "https://updates.example.com/v1/distribution/check | https://updates.example.com/v1/distribution/heartbeat"},
      {"http://127.0.0.1:8080",
       "http://127.0.0.1:8080/v1/updates/check-signed | http://127.0.0.1:8080/v1/telemetry/heartbeat"},
      {"http://localhost/v1/distribution",
       "http://localhost/v1/distribution/check | http://localhost/v1/distribution/heartbeat"},
      {"http://[::1]:9000/", "http://[::1]:9000/v1/updates/check-signed | http://[::1]:9000/v1/telemetry/heartbeat"},
      {"https://updates.example.com", kUrlRule},
      {"https://updates.example.com/other", kUrlRule},
      {"http://updates.example.com/v1/distribution", kUrlRule},
      {"https://user@updates.example.com/v1/distribution", kUrlRule},
      {"https://updates.example.com/v1/distribution?x=1", kUrlRule},
      {"https://updates.example.com/v1/distribution#top", kUrlRule},
      {"http://127.0.0.1/other", kUrlRule},
      {"http://127.0.0.2:8080", kUrlRule},
      {"ftp://127.0.0.1/", kUrlRule},
      {"", "Distributor URL is not configured"},
      {" ", "Distributor URL is not configured"},
      {"not a url", "Distributor URL is not configured"},
  };
  for (const auto& c : cases) {
    // The key is valid in each row, so the URL alone decides the outcome.
    EXPECT_EQ(config_outcome({{"TOLV_DISTRIBUTOR_URL", c.url}, {"TOLV_RELEASE_PUBLIC_KEY", kKey}}), c.expected) << c.url;
  }
  // A variable that is not set at all must give the same message as an empty one.
  EXPECT_EQ(config_outcome({{"TOLV_RELEASE_PUBLIC_KEY", kKey}}), "Distributor URL is not configured");
}

// The pin is 64 hexadecimal digits in either letter case. Cutting it to 62 digits gives 31 bytes
// and adding 00 gives 33, both refused for length. The last two rows keep 64 characters, so length
// cannot be the cause and the hexadecimal error shows instead.
TEST(DistributorConfig, KeyRules) {
  std::string upper = kKey;
  // The cast to unsigned char matters because toupper is undefined for negative char values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string pin = "A separately provisioned 32-byte Ed25519 public-key pin is required";
  struct Case {
    // nullopt means the variable is absent, which is a separate case from an empty value.
    std::optional<std::string> key;
    std::string expected;
  } cases[] = {
      {kKey, "ok"},
      {upper, "ok"},
      {kKey.substr(0, 62), pin},
      {kKey + "00", pin},
      {"", pin},
      {std::nullopt, pin},
      {" " + kKey.substr(1), "Invalid hexadecimal data"},
      {"0x" + kKey.substr(2), "Invalid hexadecimal data"},
  };
  for (const auto& c : cases) {
    Settings settings{{"TOLV_DISTRIBUTOR_URL", "http://127.0.0.1:8080"}};
    // Skipped for nullopt, so the loader meets a missing entry and not an empty string.
    if (c.key) settings["TOLV_RELEASE_PUBLIC_KEY"] = *c.key;
    auto config = load_distributor_config(lookup(settings));
    EXPECT_EQ(config ? std::string("ok") : config.error(), c.expected) << c.key.value_or("(unset)");
  }
}

// Signed answers checked against one sent request at a fixed time.
class SignedAnswer : public ::testing::Test {
 protected:
  // A fixed clock handed to the acceptance call, so limits can be tested to the exact second.
  static constexpr std::uint64_t kNow = 1000000;

  // The configuration goes through the real loader, so the pinned key is decoded just as it is for
  // a check. The URL is there to satisfy the loader; no test of this fixture starts a server.
  SignedAnswer()
      : config(load_distributor_config(lookup({{"TOLV_DISTRIBUTOR_URL", "http://127.0.0.1:8080"},
                                               {"TOLV_RELEASE_PUBLIC_KEY", kKey}}))
                   .value()) {}

  // Builds an acceptable payload: it echoes the sent request field by field and lives for 300
  // seconds, the longest span TimeWindow allows. The download path is present even when no update
  // is offered. Callers edit the returned value before it is signed.
  Json payload(const Json& result = Json{{"update_available", false}}) {
    return Json{{"protocol", "tolv-update-v1"},
                {"request",
                 {{"app", sent.app},
                  {"platform", sent.platform},
                  {"current_version", sent.current_version},
                  {"channel", sent.channel},
                  {"install_id", sent.install_id},
                  {"nonce", sent.nonce}}},
                {"issued_at", kNow},
                {"expires_at", kNow + 300},
                {"download_path", "/v1/download/7"},
                {"result", result}};
  }

  // Signs the value as it now stands, so a refusal comes from the rule under test and not from a
  // broken signature.
  std::string accept(const Json& value, std::uint64_t now = kNow) {
    auto result = accept_signed_answer(config, sent, testing::signed_envelope(value.dump()), now);
    if (!result) return result.error();
    // An accepted answer may carry no version, so that case needs its own text to differ from an
    // error.
    return result->result.latest_version.value_or("no version");
  }

  DistributorConfig config;
  // The baseline other tests rely on: the nonce contains letters, so upper-casing really changes
  // it, and OfferRules measures offered versions against 1.0.4 and artifact platforms against
  // linux-x64.
  CheckRequest sent{"tolv-studio", "linux-x64", "1.0.4", "stable", "0f8c2a4e-5b6d-4c7e-9f10-a1b2c3d4e5f6",
                    "00112233445566778899aabbccddeeff"};
};

// An issue time may lie at most 30 seconds ahead, the expiry must be strictly later than now, and
// the span between them may be at most 300 seconds. From 299 before to 1 after is exactly 300 and
// passes; from now to 301 after is refused. An expiry equal to now is already too late.
TEST_F(SignedAnswer, TimeWindow) {
  const std::string stale = "Release metadata is expired or belongs to another request";
  struct Case {
    std::uint64_t issued_at, expires_at;
    bool accepted;
  } cases[] = {
      {kNow + 30, kNow + 100, true},  {kNow + 31, kNow + 100, false}, {kNow - 299, kNow + 1, true},
      {kNow - 301, kNow + 1, false},  {kNow - 10, kNow, false},       {kNow, kNow + 300, true},
      {kNow, kNow + 301, false},
  };
  for (const auto& c : cases) {
    Json value = payload();
    value["issued_at"] = c.issued_at;
    value["expires_at"] = c.expires_at;
    // The issue offset is cast to a signed type for the failure message, since an issue time
    // before now makes the unsigned difference wrap.
    EXPECT_EQ(accept(value), c.accepted ? "no version" : stale)
        << static_cast<std::int64_t>(c.issued_at - kNow) << " " << c.expires_at - kNow;
  }
  // Early in the epoch the oldest accepted issue time does not wrap below zero.
  Json early = payload();
  // With now at 200 the answer is 200 seconds old and spans 250, both within 300. Plain unsigned
  // 200 - 300 would become a huge lower bound and refuse it.
  early["issued_at"] = 0;
  early["expires_at"] = 250;
  EXPECT_EQ(accept(early, 200), "no version");
}

// The six request fields must come back exactly, including the letter case of the nonce. A
// mismatch or a wrong protocol gives the same message as an expired answer, so the text alone does
// not tell which rule failed.
TEST_F(SignedAnswer, EchoAndProtocol) {
  const std::string stale = "Release metadata is expired or belongs to another request";
  std::string upper_nonce = sent.nonce;
  for (char& c : upper_nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"nonce", upper_nonce}, {"install_id", "other"}, {"channel", "beta"}, {"current_version", "1.0.3"},
           {"platform", "windows-x64"}, {"app", "other"}}) {
    // A fresh payload for each field, so only one echo is wrong at a time.
    Json changed = payload();
    changed["request"][key] = value;
    EXPECT_EQ(accept(changed), stale) << key;
  }
  Json wrong_protocol = payload();
  wrong_protocol["protocol"] = "tolv-update-v2";
  EXPECT_EQ(accept(wrong_protocol), stale);
}

// The expected messages also fix the order of the steps: payload size, then hexadecimal decoding
// of the signature, then verification, and only then the reading of the payload's fields.
TEST_F(SignedAnswer, EnvelopeAndSignature) {
  std::string text = payload().dump();
  // Takes the raw body, unlike accept, so the envelope itself can be malformed.
  auto outcome = [&](const std::string& body) {
    auto result = accept_signed_answer(config, sent, body, kNow);
    return result ? std::string("ok") : result.error();
  };
  Json envelope{{"payload", text}, {"signature", testing::sign_with_test_key(text)}};
  EXPECT_EQ(outcome(envelope.dump()), "ok");
  Json tampered = envelope;
  // The extra space leaves the JSON meaning unchanged, yet verification fails because the
  // signature covers the exact bytes of the payload.
  tampered["payload"] = text + " ";
  EXPECT_EQ(outcome(tampered.dump()), "Release metadata signature verification failed");
  Json short_signature = envelope;
  // 126 digits decode cleanly to 63 bytes, one short of an Ed25519 signature, so this fails at
  // verification and not at decoding.
  short_signature["signature"] = envelope["signature"].get<std::string>().substr(0, 126);
  EXPECT_EQ(outcome(short_signature.dump()), "Release metadata signature verification failed");
  Json not_hex = envelope;
  not_hex["signature"] = "zz";
  EXPECT_EQ(outcome(not_hex.dump()), "Invalid hexadecimal data");
  // One byte over the limit, paired with a signature that is not hexadecimal: the size message
  // shows that length is checked first.
  std::string big = text + std::string(65537 - text.size(), ' ');
  EXPECT_EQ(outcome(Json{{"payload", big}, {"signature", "zz"}}.dump()), "Oversized signed metadata");
  // Exactly 65536 bytes. The padding is signed along with the text, and trailing spaces are valid
  // JSON, so the answer is still accepted.
  std::string at_limit = text + std::string(65536 - text.size(), ' ');
  EXPECT_EQ(outcome(testing::signed_envelope(at_limit)), "ok");
  // The JSON reader's own texts.
  EXPECT_EQ(outcome(R"({"payload":"x"})"), "missing field `signature`");
  // Only the first 11 characters are compared, because the rest is the parser's own detail about
  // the position.
  EXPECT_EQ(outcome(envelope.dump() + "x").substr(0, 11), "parse error");
  // A signed payload that is not a Payload.
  EXPECT_EQ(outcome(testing::signed_envelope(R"({"protocol":"tolv-update-v1"})")), "missing field `request`");
}

// Absent parts have their own messages, while most unsuitable values share one refusal. The number
// after /v1/download/ must be positive, without a leading zero or trailing letters. Versions must
// rank above 1.0.4: 1.0.4-rc.2 ranks below it, 1.0.5-beta.1 above, and 1.0.4+1 counts as newer, so
// build metadata takes part in the comparison.
TEST_F(SignedAnswer, OfferRules) {
  const std::string artifact = "release bytes";
  const std::string refused = "Invalid artifact or non-upgrade release";
  // The change is applied before accept signs the payload, so each row reaches the offer rules
  // with a valid signature.
  auto offered = [&](const std::function<void(Json&)>& change) {
    Json value = payload(offer("1.1.0", artifact));
    change(value);
    return accept(value);
  };
  struct Case {
    std::string name;
    // A std::function and not a plain function pointer, because the digest row captures the
    // artifact text.
    std::function<void(Json&)> change;
    std::string expected;
  } cases[] = {
      {"sound offer", [](Json&) {}, "1.1.0"},
      {"no artifact", [](Json& p) { p["result"].erase("artifact"); }, "Missing artifact metadata"},
      {"null artifact", [](Json& p) { p["result"]["artifact"] = nullptr; }, "Missing artifact metadata"},
      {"no download path", [](Json& p) { p.erase("download_path"); }, "Missing download path"},
      {"other prefix", [](Json& p) { p["download_path"] = "/v1/downloads/1"; }, "Invalid download path"},
      {"no version", [](Json& p) { p["result"]["latest_version"] = nullptr; }, "Missing version"},
      {"download /", [](Json& p) { p["download_path"] = "/v1/download/"; }, refused},
      {"download 0", [](Json& p) { p["download_path"] = "/v1/download/0"; }, refused},
      {"download 012", [](Json& p) { p["download_path"] = "/v1/download/012"; }, refused},
      {"download 12a", [](Json& p) { p["download_path"] = "/v1/download/12a"; }, refused},
      {"platform", [](Json& p) { p["result"]["artifact"]["platform"] = "windows-x64"; }, refused},
      {"size 0", [](Json& p) { p["result"]["artifact"]["size_bytes"] = 0; }, refused},
      {"size max+1", [](Json& p) { p["result"]["artifact"]["size_bytes"] = 536870913; }, refused},
      {"size max", [](Json& p) { p["result"]["artifact"]["size_bytes"] = 536870912; }, "1.1.0"},
      {"upper-case digest", [&](Json& p) {
         // The digest is decoded before use, so its letter case does not matter here. The public
         // catalog is stricter and refuses upper-case digits.
         std::string digest = testing::sha256_hex(artifact);
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         p["result"]["artifact"]["sha256"] = digest;
       }, "1.1.0"},
      {"digest not hex", [](Json& p) { p["result"]["artifact"]["sha256"] = std::string(64, 'g'); }, "Invalid hexadecimal data"},
      {"digest 31 bytes", [](Json& p) { p["result"]["artifact"]["sha256"] = std::string(62, 'a'); }, refused},
      {"equal version", [](Json& p) { p["result"]["latest_version"] = "1.0.4"; }, refused},
      {"pre-release of current", [](Json& p) { p["result"]["latest_version"] = "1.0.4-rc.2"; }, refused},
      {"older", [](Json& p) { p["result"]["latest_version"] = "1.0.3"; }, refused},
      {"beta of next", [](Json& p) { p["result"]["latest_version"] = "1.0.5-beta.1"; }, "1.0.5-beta.1"},
      {"build metadata", [](Json& p) { p["result"]["latest_version"] = "1.0.4+1"; }, "1.0.4+1"},
      {"two parts", [](Json& p) { p["result"]["latest_version"] = "1.0"; },
       "unexpected end of input while parsing patch version number"},
  };
  for (const auto& c : cases) EXPECT_EQ(offered(c.change), c.expected) << c.name;

  // Nothing offered: nothing else is checked.
  Json nothing = payload(Json{{"update_available", false}});
  // The same removal refuses a real offer with a missing path message; without an offer it has no
  // effect.
  nothing.erase("download_path");
  EXPECT_EQ(accept(nothing), "no version");
}

// The steps share one server whose request record keeps growing. Index 0 is the first check and
// back() the latest, so a check added in between can change what those lookups see.
TEST(DistributorCheck, CheckCommandAgainstALoopbackDistributor) {
  Distributor distributor;
  // Builds a new environment for each call, so extra settings last for one check only.
  auto check = [&](Settings extra = {}) {
    auto answer = check_release_update(distributor.environment(extra));
    return answer ? to_json_value(*answer).dump() : answer.error();
  };

  distributor.result = offer("1.1.0", "artifact");
  EXPECT_EQ(check(), R"({"update_available":true,"latest_version":"1.1.0"})");
  auto sent = distributor.server.requests("/v1/updates/check-signed").at(0);
  Json body = Json::parse(sent.body);
  EXPECT_EQ(body["channel"], "stable");
  EXPECT_EQ(body["nonce"].get<std::string>().size(), 32u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // Comparing vectors fixes the order of the members as well as the set, so an added field fails
  // too.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "platform", "current_version", "channel", "install_id", "nonce"}));
  EXPECT_FALSE(sent.has_header("Authorization"));
  EXPECT_EQ(sent.headers.find("Content-Type")->second, "application/json");

  // Offering the current version as an update is an error, while naming it with update_available
  // false, as in the next step, is a normal answer.
  distributor.result = offer("1.0.4", "artifact");
  EXPECT_EQ(check(), "Invalid artifact or non-upgrade release");
  distributor.result = Json{{"update_available", false}, {"latest_version", "1.0.4"}};
  EXPECT_EQ(check(), R"({"update_available":false,"latest_version":"1.0.4"})");
  distributor.result = Json{{"update_available", false}};
  // A result without a version is reported with an explicit null, and a configured token turns
  // into a bearer header.
  EXPECT_EQ(check({{"TOLV_UPDATE_CHANNEL", "nightly"}, {"TOLV_GATEWAY_TOKEN", "tok"}}),
            R"({"update_available":false,"latest_version":null})");
  auto last = distributor.server.requests("/v1/updates/check-signed").back();
  EXPECT_EQ(Json::parse(last.body)["channel"], "nightly");
  EXPECT_EQ(last.headers.find("Authorization")->second, "Bearer tok");

  // The nonce echoed in another letter case.
  distributor.shape = [](Json& payload) {
    // The expected message is the one for a wrong echo and not for a bad signature, so the edited
    // payload must still be validly signed.
    std::string nonce = payload["request"]["nonce"];
    for (char& c : nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    payload["request"]["nonce"] = nonce;
  };
  EXPECT_EQ(check(), "Release metadata is expired or belongs to another request");
  distributor.shape = nullptr;

  // The count is taken first to prove that a bad channel is refused before anything is sent. Case
  // and trailing spaces matter, and an empty value does not fall back to stable.
  std::size_t before = distributor.server.requests("/v1/updates/check-signed").size();
  for (const char* channel : {"Beta", "stable ", ""}) {
    EXPECT_EQ(check({{"TOLV_UPDATE_CHANNEL", channel}}), "Invalid update channel") << channel;
  }
  EXPECT_EQ(distributor.server.requests("/v1/updates/check-signed").size(), before);
}

// Raw answers replace the fixture's signed ones here, so each failure arises before any signature
// could matter.
TEST(DistributorCheck, StatusAndSizeLimits) {
  Distributor distributor;
  auto check = [&]() {
    auto answer = check_release_update(distributor.environment());
    return answer ? to_json_value(*answer).dump() : answer.error();
  };
  const std::string path = "/v1/updates/check-signed";
  distributor.server.serve(path, {503, "down", {}});
  EXPECT_EQ(check(), "Distributor returned HTTP 503 Service Unavailable");
  // The redirect is reported as a failure and not followed; the empty record for /moved proves it.
  distributor.server.serve(path, {302, "", {{"Location", distributor.server.origin() + "/moved"}}});
  EXPECT_EQ(check(), "Distributor returned HTTP 302 Found");
  EXPECT_TRUE(distributor.server.requests("/moved").empty());
  // 599 has no registered reason phrase, which brings out the fallback text.
  distributor.server.serve(path, {599, "", {}});
  EXPECT_EQ(check(), "Distributor returned HTTP 599 <unknown status code>");
  distributor.server.serve(path, {200, std::string(131073, ' '), {}});
  EXPECT_EQ(check(), "Oversized distributor response");
  // One byte less than the refused body. It passes the size limit and fails only as JSON, so the
  // two errors mark the exact boundary.
  distributor.server.serve(path, {200, std::string(131072, ' '), {}});
  EXPECT_EQ(check().substr(0, 11), "parse error");
}

// A URL holding a single space still selects the distributor and fails there, whereas an empty or
// absent one selects the public catalog.
TEST(DistributorCheck, SelectionNeverFallsBackToThePublicCatalog) {
  testing::FakeUpdateServer site;
  // Answering 500 gives the catalog path a message of its own, so the error text shows which
  // source was used.
  site.serve("/releases/updates.json", {500, "", {}});
  testing::TempDir data;
  auto environment = [&](Settings settings) {
    // A folder inside the temporary one that the test never creates, so its existence at the end
    // would mean the check had made it.
    auto folder = data.path() / "data";
    return UpdateEnvironment{lookup(settings), PublicSite{site.origin(), "support@tolv.studio", kKey},
                             [folder]() -> Result<std::filesystem::path> { return folder; }, {}};
  };
  EXPECT_EQ(check_release_update(environment({{"TOLV_DISTRIBUTOR_URL", " "}})).error(),
            "Distributor URL is not configured");
  EXPECT_TRUE(site.requests("/releases/updates.json").empty());
  // No distributor, or an empty one: the public catalog, and no install identity.
  EXPECT_EQ(check_release_update(environment({})).error(), "Public update catalog unavailable");
  EXPECT_EQ(check_release_update(environment({{"TOLV_DISTRIBUTOR_URL", ""}})).error(),
            "Public update catalog unavailable");
  // One request for each of the two fallbacks, and none from the refused distributor.
  EXPECT_EQ(site.requests("/releases/updates.json").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "data"));
}

}  // namespace
}  // namespace tolv::updates
