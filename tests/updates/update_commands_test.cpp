// The update commands end to end through the command host, its update stand-ins pointing at
// loopback servers that sign with the test key.
#include <gtest/gtest.h>

#include <fstream>

#include "support/command_host_client.h"
#include "support/release_signing.h"
#include "support/temp_dir.h"
#include "updates/distributor_fixture.h"

namespace tolv {
namespace {

using testing::CommandHostClient;

// Runs the update commands through a real command host and checks the JSON they return, the files
// they leave and the requests the loopback servers recorded. One test covers the public site, the
// other a gateway distributor. Settings are handed over when a host is constructed, so changing
// one takes a new host.
const std::string kArtifact = "release artifact bytes";

// Opened in binary mode so that line endings are not translated and the comparison is byte for
// byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateCommands, PublicSiteCheckAndDownload) {
  testing::FakeUpdateServer site;
  std::string catalog = testing::public_catalog(
      testing::unix_now() - 5, Json::array({testing::public_release("1.2.0", "/releases/tolv-1.2.0.tar.gz", kArtifact)}));
  site.serve("/releases/updates.json", {200, testing::signed_envelope(catalog), {}});
  site.serve("/releases/tolv-1.2.0.tar.gz", {200, kArtifact, {}});
  testing::TempDir temp;
  auto destination = temp.path() / "saved.tar.gz";
  std::map<std::string, std::optional<std::string>> env{{"TOLV_HOST_UPDATE_SITE", site.origin()},
                                                        {"TOLV_HOST_UPDATE_PUBLIC_KEY", testing::kTestPublicKeyHex},
                                                        {"TOLV_DISTRIBUTOR_URL", std::nullopt},
                                                        {"TOLV_HOST_SAVE_FILE", std::nullopt},
                                                        {"XDG_DATA_HOME", (temp.path() / "data").string()}};
  {
    // The inner block ends this host before the second one starts with changed settings.
    CommandHostClient host(env);
    EXPECT_EQ(host.call("check_release_update")["ok"].dump(), R"({"update_available":true,"latest_version":"1.2.0"})");
    // No save file is configured yet, which the command reports as a cancelled download.
    EXPECT_EQ(host.call("download_release_update")["error"], "Download cancelled");
    EXPECT_EQ(host.call("send_update_heartbeat")["error"], "Distributor URL is not configured");
  }
  // The only setting that changes between the two hosts, so it alone accounts for the download now
  // succeeding.
  env["TOLV_HOST_SAVE_FILE"] = destination.string();
  CommandHostClient host(env);
  EXPECT_EQ(host.call("download_release_update")["ok"], "Verified download saved to " + destination.string());
  EXPECT_EQ(read_file(destination), kArtifact);
  // The public path never creates the install identity.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "data" / "com.tolv.studio" / "update-install-id"));
}

TEST(UpdateCommands, GatewayDistributorThroughItsStandIn) {
  updates::testing_support::Distributor distributor("/v1/distribution/check");
  distributor.result = updates::testing_support::offer("1.1.0", kArtifact);
  distributor.server.serve("/v1/distribution/heartbeat", {200, "", {}});
  testing::TempDir temp;
  // The configured URL must satisfy the https gateway rule, while TOLV_HOST_UPDATE_DISTRIBUTOR
  // leads the traffic to loopback. The request keeps the gateway path, as the recorded paths below
  // confirm.
  CommandHostClient host({{"TOLV_DISTRIBUTOR_URL", "https://updates.example.com/v1/distribution"},
                          {"TOLV_RELEASE_PUBLIC_KEY", testing::kTestPublicKeyHex},
                          {"TOLV_GATEWAY_TOKEN", std::nullopt},
                          {"TOLV_UPDATE_CHANNEL", std::nullopt},
                          {"TOLV_HOST_UPDATE_DISTRIBUTOR", distributor.server.origin()},
                          {"XDG_DATA_HOME", (temp.path() / "data").string()}});
  EXPECT_EQ(host.call("check_release_update")["ok"].dump(), R"({"update_available":true,"latest_version":"1.1.0"})");
  Json heartbeat = host.call("send_update_heartbeat");
  // Stops here with the whole answer if the command failed, because "ok" holds null on success and
  // would say little by itself.
  ASSERT_TRUE(heartbeat.contains("ok")) << heartbeat.dump();
  EXPECT_TRUE(heartbeat["ok"].is_null());
  std::string id = read_file(temp.path() / "data" / "com.tolv.studio" / "update-install-id");
  // 36 characters is the length of a hyphenated UUID, 32 digits and 4 hyphens, so the file cannot
  // hold a trailing newline as well.
  EXPECT_EQ(id.size(), 36u);
  // Check and heartbeat must both send the identity stored on disk, not one made for each request.
  EXPECT_EQ(Json::parse(distributor.server.requests("/v1/distribution/check").at(0).body)["install_id"], id);
  EXPECT_EQ(distributor.server.requests("/v1/distribution/heartbeat").at(0).body,
            R"({"app":"tolv-studio","install_id":")" + id + R"(","platform":"linux-x64","version":"1.0.4"})");
}

}  // namespace
}  // namespace tolv
