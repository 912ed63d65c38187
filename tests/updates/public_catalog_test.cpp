// Suites: PublicCatalog, PublicSiteFetch
// The public catalog: signature, freshness, selection and artifact rules on signed fixtures, and
// the fetch from a loopback public site.
#include <gtest/gtest.h>

#include <cctype>

#include "support/fake_update_server.h"
#include "support/release_signing.h"
#include "updates/public_catalog.h"

namespace tolv::updates {
namespace {

using testing::public_release;
using testing::sign_with_test_key;

// Checks how a signed public catalog is judged and fetched. The check helpers take a catalog built
// around a fixed clock, sign its exact text with the test key and pass it to the parser, so a
// failure comes from the rule under test. Outcomes are reduced to text: the selected version,
// none, or the message. The fetch tests serve signed envelopes from loopback; the fetch takes no
// time argument, so their catalogs are stamped from the real clock.
constexpr std::uint64_t kNow = 1700000000;
const std::string kSupport = "support@tolv.studio";
const std::string kExpired = "Public update catalog expired or invalid; contact support@tolv.studio";

// The parsing tests need the site for its key and for the support address that appears in the
// expiry message. They pass the default origin along without serving anything there.
PublicSite test_site(const std::string& origin = "http://127.0.0.1:9") {
  return PublicSite{origin, kSupport, testing::kTestPublicKeyHex};
}

// The defaults, issued 10 seconds ago and expiring in an hour, sit well inside the time limits.
// UnreadableCatalogs depends on the issue time, searching the text for exactly that number.
Json catalog(const Json& releases, std::uint64_t issued_at = kNow - 10, std::uint64_t expires_at = kNow + 3600) {
  Json value = Json::object();
  value["protocol"] = "tolv-public-updates-v1";
  value["issued_at"] = issued_at;
  value["expires_at"] = expires_at;
  value["releases"] = releases;
  return value;
}

// The default entry is one that gets selected, so a test can alter a single member and see its
// effect.
Json release(const std::string& version = "1.1.0", const std::string& path = "/releases/tolv-1.1.0.tar.gz") {
  return public_release(version, path, "artifact bytes");
}

// The result as text: the selected version, "none", or the message.
std::string check_payload(const std::string& payload, std::uint64_t now = kNow) {
  // Signs whatever bytes it is given, so malformed JSON still carries a valid signature and
  // reaches the parser.
  auto result = parse_public_catalog(test_site(), Envelope{payload, sign_with_test_key(payload)}, now);
  if (!result) return result.error();
  // Two layers: a failed result is an error, while a successful but empty one means there is no
  // update to select.
  return *result ? (*result)->version : "none";
}
std::string check(const Json& value, std::uint64_t now = kNow) { return check_payload(value.dump(), now); }

// The messages separate three stages. An odd digit count or non-ASCII bytes is an encoding error,
// ASCII that is not hexadecimal is an invalid signature, and cleanly decoded bytes of the wrong
// length or value fail verification. Dropping one digit leaves 127, hence the encoding error,
// while an empty signature decodes to zero bytes and fails verification.
TEST(PublicCatalog, SignatureRules) {
  const std::string payload = catalog(Json::array({release()})).dump();
  const std::string signature = sign_with_test_key(payload);
  auto verify = [&](const std::string& text, const std::string& sig) {
    auto result = parse_public_catalog(test_site(), Envelope{text, sig}, kNow);
    return result ? std::string("ok") : result.error();
  };
  std::string upper = signature;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string changed = payload;
  // Turns the first 1.1.0 into 2.1.0. The text is still well-formed JSON, so the signature is what
  // catches it.
  changed[payload.find("1.1.0")] = '2';
  struct Case {
    std::string payload, signature, expected;
  } cases[] = {
      {payload, signature, "ok"},
      {payload, upper, "ok"},
      {changed, signature, "Invalid public update signature"},
      {payload + " ", signature, "Invalid public update signature"},
      {payload, signature.substr(0, 126), "Invalid public update signature"},
      {payload, signature + "00", "Invalid public update signature"},
      {payload, signature.substr(1), "Invalid signature encoding"},
      {payload, "\xc3\xa9" + signature.substr(2), "Invalid signature encoding"},
      {payload, "zz" + signature.substr(2), "Invalid signature"},
      {payload, "", "Invalid public update signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.payload, c.signature), c.expected) << c.signature;
}

TEST(PublicCatalog, PayloadSizeLimitComesBeforeTheSignature) {
  std::string payload = catalog(Json::array()).dump();
  // Padded with spaces to exactly the limit; the padding is signed too, and trailing whitespace
  // does not disturb the parser.
  std::string at_limit = payload + std::string(kMaxSignedPayloadBytes - payload.size(), ' ');
  EXPECT_EQ(check_payload(at_limit), "none");
  // One byte over, with a signature that could not be decoded: getting the size message proves the
  // size is checked first.
  auto over = parse_public_catalog(test_site(), Envelope{at_limit + " ", "not even hex"}, kNow);
  EXPECT_EQ(over.error(), "Oversized signed catalog");
}

// The issue time may lead now by 60 seconds, the expiry must be later than both now and the issue
// time, and the span may be at most 604800 seconds, which is seven days. The last row has a span
// of zero and is refused although it expires in the future.
TEST(PublicCatalog, TimeWindowAndProtocol) {
  const Json releases = Json::array({release()});
  struct Case {
    std::uint64_t issued_at, expires_at;
    bool accepted;
  } cases[] = {
      {kNow + 60, kNow + 3600, true},   {kNow + 61, kNow + 3600, false},
      {kNow - 100, kNow, false},        {kNow - 100, kNow + 1, true},
      {kNow - 10, kNow - 10 + 604800, true}, {kNow - 10, kNow - 10 + 604801, false},
      {kNow + 5, kNow + 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(catalog(releases, c.issued_at, c.expires_at)), c.accepted ? "1.1.0" : kExpired)
        << c.issued_at - kNow << " " << c.expires_at - kNow;
  }
  Json wrong_protocol = catalog(releases);
  wrong_protocol["protocol"] = "tolv-public-updates-v2";
  EXPECT_EQ(check(wrong_protocol), kExpired);
  // Near the end of time the allowed lead saturates instead of wrapping.
  std::uint64_t far = UINT64_MAX - 10;
  // Plain addition of the 60 second lead to UINT64_MAX - 10 would wrap to 49, and the issue time
  // would then look far too late.
  EXPECT_EQ(check(catalog(releases, far, UINT64_MAX), far), "1.1.0");
}

TEST(PublicCatalog, UnreadableCatalogs) {
  std::string base = catalog(Json::array()).dump();
  // Edits the text and not the JSON value, because the library would write numbers in its own form
  // and lose spellings such as 1.7e9.
  auto with_issued = [&](const std::string& issued) {
    std::string text = base;
    auto at = text.find(std::to_string(kNow - 10));
    return text.replace(at, std::to_string(kNow - 10).size(), issued);
  };
  // Times must be written as plain non-negative integers: 1700000000.0 is refused though it is
  // whole, and so is the right number in quotes. Trailing text, a repeated member and a missing
  // expiry get the same message.
  for (const std::string& payload :
       {with_issued("1.7e9"), with_issued("1700000000.0"), with_issued("\"1699999990\""), with_issued("-1"),
        base + "x", std::string(R"({"protocol":"tolv-public-updates-v1","protocol":"x","issued_at":1,"expires_at":2,"releases":[]})"),
        std::string(R"({"protocol":"tolv-public-updates-v1","issued_at":1,"releases":[]})")}) {
    EXPECT_EQ(check_payload(payload), "Invalid public update catalog") << payload;
  }
  // Unknown members anywhere are skipped; records may be arrays of their values.
  Json extra = catalog(Json::array({release()}));
  extra["mirror"] = "x";
  extra["releases"][0]["notes"] = {{"any", 1}};
  EXPECT_EQ(check(extra), "1.1.0");
  Json as_array = Json::array({"tolv-public-updates-v1", kNow - 10, kNow + 3600, Json::array()});
  Json entry = release();
  Json entry_values = Json::array();
  // Copies the values by position, so the order in which public_release inserts members must match
  // the order the reader expects.
  for (const auto& [key, value] : entry.items()) entry_values.push_back(value);
  as_array[3].push_back(entry_values);
  EXPECT_EQ(check(as_array), "1.1.0");
}

// Entries are first filtered by app, platform and channel, matched exactly, and two matches are
// ambiguous even if one has a bad path. A path must name one file directly under /releases/; names
// made only of dots are refused, but ..a passes. The digest needs 64 lower-case digits. A
// well-formed version that is not newer than 1.0.4 gives none and not an error, unlike a
// distributor offer.
TEST(PublicCatalog, SelectionAndArtifactRules) {
  // Replaces one member of a sound entry, so each row differs from an accepted release in a single
  // way.
  auto with = [](const std::string& key, const Json& value) {
    Json entry = release();
    entry[key] = value;
    return entry;
  };
  struct Case {
    Json releases;
    std::string expected;
  } cases[] = {
      {Json::array(), "none"},
      {Json::array({with("channel", "stable"), with("platform", "windows-x64"), with("app", "other")}), "none"},
      {Json::array({with("channel", "Preview")}), "none"},
      {Json::array({release("1.1.0"), release("1.2.0")}), "Ambiguous update catalog"},
      {Json::array({release(), with("path", "/elsewhere"), }), "Ambiguous update catalog"},
      {Json::array({with("channel", "stable"), with("path", "/releases/../x")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/a/b.tar.gz")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/a b")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/a\\b")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/.")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/..")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/...")}), "Unsafe public release artifact"},
      {Json::array({with("path", "/releases/..a")}), "1.1.0"},
      {Json::array({with("path", "/release/a.msi")}), "Unsafe update path"},
      {Json::array({with("path", "releases/a.msi")}), "Unsafe update path"},
      {Json::array({with("sha256", std::string(64, 'A'))}), "Unsafe public release artifact"},
      {Json::array({with("sha256", std::string(63, 'a'))}), "Unsafe public release artifact"},
      {Json::array({with("sha256", std::string(65, 'a'))}), "Unsafe public release artifact"},
      {Json::array({with("size", 0)}), "Unsafe public release artifact"},
      {Json::array({with("size", 536870913)}), "Unsafe public release artifact"},
      {Json::array({with("size", 536870912)}), "1.1.0"},
      {Json::array({with("version", "v1.1.0")}), "Invalid update version"},
      {Json::array({with("version", "1.1")}), "Invalid update version"},
      {Json::array({with("version", "01.1.0")}), "Invalid update version"},
      {Json::array({with("version", "1.0.4")}), "none"},
      {Json::array({with("version", "1.0.4-rc.2")}), "none"},
      {Json::array({with("version", "1.0.4+1")}), "1.0.4+1"},
      // Entries that are not selected are not checked.
      {Json::array({with("channel", "stable"), release("1.0.5")}), "1.0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(catalog(c.releases)), c.expected) << c.releases.dump();
}

class PublicSiteFetch : public ::testing::Test {
 protected:
  void serve_catalog(const std::string& body, int status = 200) {
    site.serve("/releases/updates.json", {status, body, {}});
  }
  // Uses the fixture server's own origin, which is known only once that server exists.
  std::string fetch() {
    auto result = fetch_public_catalog(test_site(site.origin()));
    if (!result) return result.error();
    return *result ? (*result)->version : "none";
  }
  testing::FakeUpdateServer site;
};

TEST_F(PublicSiteFetch, BodyLimitIsExactly131072Bytes) {
  // Stamped from the real clock, because the fetch has no parameter for the current time.
  std::string body = testing::signed_envelope(catalog(Json::array({release()}), testing::unix_now() - 10,
                                                      testing::unix_now() + 3600).dump());
  // The newlines follow the envelope and lie outside the signed payload, so they add to the body
  // size without touching the signature.
  std::string at_limit = body + std::string(kMaxPublicResponseBytes - body.size(), '\n');
  serve_catalog(at_limit);
  EXPECT_EQ(fetch(), "1.1.0");
  serve_catalog(at_limit + "\n");
  EXPECT_EQ(fetch(), "Oversized public update response");
  // An ASSERT, because the next line indexes the record and must not run if it is empty.
  ASSERT_EQ(site.requests("/releases/updates.json").size(), 2u);
  const auto sent = site.requests("/releases/updates.json")[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_FALSE(sent.has_header("Authorization"));
}

TEST_F(PublicSiteFetch, RefusedAnswers) {
  site.serve("/releases/updates.json", {302, "", {{"Location", site.origin() + "/moved.json"}}});
  // The target is really served, so following the redirect would leave a request in the record.
  site.serve("/moved.json", {200, "{}", {}});
  EXPECT_EQ(fetch(), "Public update catalog unavailable");
  EXPECT_TRUE(site.requests("/moved.json").empty());

  serve_catalog("gone", 404);
  EXPECT_EQ(fetch(), "Public update catalog unavailable");
  serve_catalog("not json");
  EXPECT_EQ(fetch(), "Invalid public update response");
  // Valid JSON but without a signature member, so it is refused as an envelope before any catalog
  // is read.
  serve_catalog(R"({"payload":"{}"})");
  EXPECT_EQ(fetch(), "Invalid public update response");

  // A failed connection has its own message, distinct from a server that answers with a bad
  // status.
  auto unreachable = fetch_public_catalog(test_site("http://127.0.0.1:9"));
  EXPECT_EQ(unreachable.error(), "Public update service unavailable");
}

}  // namespace
}  // namespace tolv::updates
