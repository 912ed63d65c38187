// Suites: PublicDownload, TricklingDownload, DistributorDownload, DistributorGatewayDownload
// The verified download on the public route and the distributor route, against loopback servers.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_update_server.h"
#include "support/hostile_http_server.h"
#include "support/release_signing.h"
#include "support/temp_dir.h"
#include "updates/distributor_fixture.h"
#include "updates/verified_download.h"
#include "support/git_fixture.h"

namespace tolv::updates {
namespace {

using testing::read_text;

using testing_support::Distributor;
using testing_support::offer;

const std::string kArtifact = "the verified release artifact\n";
const std::string kArtifactPath = "/releases/tolv-1.1.0.tar.gz";

// Flips the lowest bit of the fourth character, so "the verified" becomes "the!verified". The
// length stays the same, which leaves the hash as the only thing that can tell the two apart. The
// text needs at least four characters.
std::string changed_byte(std::string text) {
  text[3] ^= 0x01;
  return text;
}

// The bodies every route is tried with, and what each must give.
struct BodyCase {
  std::string name;
  std::string body;
  bool kept;
  std::string message;  // for a body that is refused
};

// The caller passes the mismatch message because the two routes word it differently, while the
// oversize message is shared. The exact body stays last: the distributor test relies on that order
// when it looks at the first and last requests.
std::vector<BodyCase> body_cases(const std::string& mismatch) {
  return {
      {"one byte over", kArtifact + "x", false, "Artifact exceeds signed size"},
      {"one byte short", kArtifact.substr(1), false, mismatch},
      {"one byte changed", changed_byte(kArtifact), false, mismatch},
      {"exact", kArtifact, true, ""},
  };
}

// Fixture for the public route: a loopback site with a signed catalog offering 1.1.0 and the
// matching artifact. Tests then replace one answer at a time and call download().
class PublicDownload : public ::testing::Test {
 protected:
  PublicDownload() {
    publish("1.1.0", kArtifactPath);
    site.serve(kArtifactPath, {200, kArtifact, {}});
  }

  // Only the catalog entry is built from the artifact argument; the bytes served at the path are
  // set separately. A test can therefore make the signed entry and the served body disagree.
  // Serving the same path again replaces the earlier answer.
  void publish(const std::string& version, const std::string& path, const std::string& artifact = kArtifact) {
    std::string catalog = testing::public_catalog(testing::unix_now() - 5,
                                                  Json::array({testing::public_release(version, path, artifact)}));
    site.serve("/releases/updates.json", {200, testing::signed_envelope(catalog), {}});
  }

  // The first callback answers nothing for any name, so no setting steers the download away from
  // the public site. The data folder callback captures the fixture, so the environment must not
  // outlive it.
  UpdateEnvironment environment() {
    return UpdateEnvironment{[](const std::string&) { return std::nullopt; },
                             PublicSite{site.origin(), "support@tolv.studio", testing::kTestPublicKeyHex},
                             [this]() -> Result<std::filesystem::path> { return temp.path() / "data"; }, {}};
  }

  // Folds success message and error text into one string, so tests compare a single value. The
  // callback stands in for the save dialog: it records the title, runs the hook and returns the
  // chosen path, where nothing means the user cancelled.
  std::string download(const std::optional<std::filesystem::path>& chosen) {
    auto result = download_release(environment(), [&](const std::string& title) {
      titles.push_back(title);
      if (between) between();
      return chosen;
    });
    return result ? *result : result.error();
  }

  testing::FakeUpdateServer site;
  testing::TempDir temp;
  // Grows with each dialog over the whole test; clear it before checking that no dialog was
  // opened.
  std::vector<std::string> titles;
  std::function<void()> between;  // runs while the dialog is open
};

TEST_F(PublicDownload, KeepsOnlyTheSignedBytes) {
  for (const auto& c : body_cases("Artifact differs from signed catalog")) {
    site.serve(kArtifactPath, {200, c.body, {}});
    // Every case gets its own destination, because a file that already exists would be refused
    // before its body mattered.
    auto destination = temp.path() / (c.name + ".tar.gz");
    if (c.kept) {
      EXPECT_EQ(download(destination), "Verified download saved to " + destination.string());
      EXPECT_EQ(read_text(destination), kArtifact);
    } else {
      EXPECT_EQ(download(destination), c.message) << c.name;
      // A refused body must leave nothing behind under the chosen name, not even a partial file.
      EXPECT_FALSE(std::filesystem::exists(destination)) << c.name;
    }
  }
  EXPECT_EQ(titles.front(), "Save verified TOLV update");
  // The catalog is asked before and after the dialog.
  EXPECT_EQ(site.requests("/releases/updates.json").size(), 2 * body_cases("").size());
}

TEST_F(PublicDownload, CancelExistingFileAndNothingNewer) {
  auto destination = temp.path() / "chosen.tar.gz";
  EXPECT_EQ(download(std::nullopt), "Download cancelled");
  EXPECT_TRUE(site.requests(kArtifactPath).empty());

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // download starts.
  std::ofstream(destination) << "keep me";
  EXPECT_EQ(download(destination), "File exists (os error 17)");
  EXPECT_EQ(read_text(destination), "keep me");

  // With 1.0.4 on offer nothing counts as newer, and the user is not asked for a destination. The
  // titles are cleared first because the earlier downloads in this test did open the dialog.
  publish("1.0.4", kArtifactPath);
  titles.clear();
  EXPECT_EQ(download(temp.path() / "other"), "No update available");
  EXPECT_TRUE(titles.empty());
}

TEST_F(PublicDownload, CatalogChangedWhileTheDialogWasOpen) {
  // The hook runs between the two catalog requests, so the second one sees a different entry for
  // the same version and path. The download stops there, before the artifact is requested.
  between = [this] { publish("1.1.0", kArtifactPath, kArtifact + "x"); };  // only the size differs
  EXPECT_EQ(download(temp.path() / "a"), "Update changed or expired; check again");
  EXPECT_TRUE(site.requests(kArtifactPath).empty());
}

TEST_F(PublicDownload, RedirectIsRefused) {
  site.serve(kArtifactPath, {302, "", {{"Location", site.origin() + "/mirror/a"}}});
  // The mirror holds the correct bytes, so following the redirect would succeed; hash and size
  // checks could not hide a followed redirect here.
  site.serve("/mirror/a", {200, kArtifact, {}});
  auto destination = temp.path() / "a";
  EXPECT_EQ(download(destination), "Artifact unavailable; redirects refused");
  EXPECT_TRUE(site.requests("/mirror/a").empty());
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// An artifact that trickles in is abandoned once it stays under the speed floor for its period,
// long before the 300-second limit, and leaves no file.
TEST(TricklingDownload, IsAbandonedBelowTheSpeedFloor) {
  testing::HostileHttpServer site;
  // The signed artifact is what the slow answer would add up to, so its content gives no reason
  // for refusal. At one byte every 200 milliseconds, 4096 bytes would take about 819 seconds.
  const std::string artifact(4096, 'a');
  std::string catalog = testing::public_catalog(testing::unix_now() - 5,
                                                Json::array({testing::public_release("1.1.0", kArtifactPath, artifact)}));
  site.fixed("/releases/updates.json", 200, testing::signed_envelope(catalog));
  testing::HostileHttpServer::Answer trickle;
  trickle.content_type = "application/octet-stream";
  trickle.piece = "a";
  trickle.piece_bytes = artifact.size();
  trickle.pause = std::chrono::milliseconds(200);
  site.answer(kArtifactPath, trickle);
  testing::TempDir temp;
  UpdateEnvironment environment{[](const std::string&) { return std::nullopt; },
                                PublicSite{site.origin(), "support@tolv.studio", testing::kTestPublicKeyHex},
                                [&]() -> Result<std::filesystem::path> { return temp.path() / "data"; }, {}};
  const auto destination = temp.path() / "slow.tar.gz";
  const auto started = std::chrono::steady_clock::now();
  auto result = download_release(environment, [&](const std::string&) { return destination; });
  ASSERT_FALSE(result);
  // Only the start of the message is compared; what follows it is left open.
  EXPECT_EQ(result.error().rfind("Operation too slow", 0), 0u) << result.error();
  // Sixty seconds leaves room for a slow machine yet stays far below the 300-second limit, so a
  // download ended by that limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// Fixture for the distributor route, with an offer of 1.1.0 signed for the exact artifact. Tests
// serve the download path themselves, and may add settings or a path to the environment.
class DistributorDownload : public ::testing::Test {
 protected:
  DistributorDownload() { distributor.result = offer("1.1.0", kArtifact); }

  std::string download(const std::optional<std::filesystem::path>& chosen, testing_support::Settings extra = {},
                       const std::string& path = "") {
    auto result = download_release(distributor.environment(extra, path), [&](const std::string&) {
      if (between) between();
      return chosen;
    });
    return result ? *result : result.error();
  }

  Distributor distributor;
  std::function<void()> between;
};

TEST_F(DistributorDownload, KeepsOnlyTheSignedBytes) {
  for (const auto& c : body_cases("Artifact hash/size does not match signed metadata")) {
    distributor.server.serve("/v1/download/7", {200, c.body, {}});
    auto destination = distributor.data.path() / (c.name + ".bin");
    if (c.kept) {
      // Only the exact body is fetched with a gateway token; the refused ones go without, which
      // the header checks below build on.
      EXPECT_EQ(download(destination, {{"TOLV_GATEWAY_TOKEN", "tok"}}),
                "Verified download saved to " + destination.string());
      EXPECT_EQ(read_text(destination), kArtifact);
    } else {
      EXPECT_EQ(download(destination), c.message) << c.name;
      EXPECT_FALSE(std::filesystem::exists(destination)) << c.name;
    }
  }
  auto fetched = distributor.server.requests("/v1/download/7");
  // The last request belongs to the exact body and carries the token, the first to an oversized
  // body fetched without one. Reordering the body cases would break both checks.
  EXPECT_EQ(fetched.back().headers.find("Authorization")->second, "Bearer tok");
  EXPECT_FALSE(fetched.front().has_header("Authorization"));
}

TEST_F(DistributorDownload, RefusalsBeforeAndAfterTheDialog) {
  auto destination = distributor.data.path() / "a.bin";
  distributor.server.serve("/v1/download/7", {200, kArtifact, {}});
  EXPECT_EQ(download(std::nullopt), "Download cancelled");

  // The folder has to exist, or the stream would silently write no file and the next check would
  // lose its meaning.
  std::filesystem::create_directories(destination.parent_path());
  std::ofstream(destination) << "keep me";
  EXPECT_EQ(download(destination), "File exists (os error 17)");
  EXPECT_EQ(read_text(destination), "keep me");
  // Removed so that the redirect case reaches the server instead of stopping at the existing file,
  // and so that its final check proves no file was made.
  std::filesystem::remove(destination);

  distributor.server.serve("/v1/download/7", {302, "", {{"Location", distributor.server.origin() + "/elsewhere"}}});
  EXPECT_EQ(download(destination), "Artifact returned HTTP 302 Found");
  EXPECT_TRUE(distributor.server.requests("/elsewhere").empty());
  EXPECT_FALSE(std::filesystem::exists(destination));

  distributor.result = Json{{"update_available", false}};
  EXPECT_EQ(download(destination), "No update available");
}

TEST_F(DistributorDownload, AnswerExpiredWhileTheDialogWasOpen) {
  distributor.server.serve("/v1/download/7", {200, kArtifact, {}});
  // The expiry is set just one above the issue time, so the answer still passes the check before
  // the dialog but not the one after it.
  distributor.shape = [](Json& payload) { payload["expires_at"] = payload["issued_at"].get<std::uint64_t>() + 1; };
  // Sleeping 2.1 seconds crosses at least two whole-second ticks. An answer issued at 100 and
  // expiring at 101 is then read at 102 or later, past its expiry even if 101 itself still counted
  // as valid.
  between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); };
  auto destination = distributor.data.path() / "late.bin";
  EXPECT_EQ(download(destination), "Update unavailable or check expired");
  EXPECT_TRUE(distributor.server.requests("/v1/download/7").empty());
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// The same offer leads to /v1/download/7 in the tests above. Under the base /v1/distribution/ its
// leading /v1 is dropped and the rest appended, giving /v1/distribution/download/7, the one
// download path served here.
TEST(DistributorGatewayDownload, GatewayPathsDropTheLeadingV1) {
  Distributor distributor("/v1/distribution/check");
  distributor.result = offer("1.1.0", kArtifact);
  distributor.server.serve("/v1/distribution/download/7", {200, kArtifact, {}});
  auto destination = distributor.data.path() / "gw.bin";
  auto result = download_release(distributor.environment({}, "/v1/distribution/"),
                                 [&](const std::string&) { return std::optional(destination); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_text(destination), kArtifact);
}

}  // namespace
}  // namespace tolv::updates
