/*
 * Plays the update server on the local machine and hands out the settings that lead an updater to
 * it. For each check, the handler builds a payload around the received request and `result`, lets
 * `shape` alter it, then signs it. Both members are read when the request comes in, so a test can
 * change them after construction. environment() pairs the server's address with the test public
 * key and a data folder inside a temporary one.
 */
#pragma once
// A loopback update distributor that signs each answer with the test key, echoing the request,
// and the update environment that points at it.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "json/json.h"
#include "json/parse.h"
#include "support/fake_update_server.h"
#include "support/release_signing.h"
#include "support/temp_dir.h"
#include "updates/update_environment.h"

namespace tolv::updates::testing_support {

using Settings = std::map<std::string, std::string>;

// The closure holds its own copy of the settings, so it may outlive the map passed in.
inline SettingLookup lookup(const Settings& settings) {
  return [settings](const std::string& name) -> std::optional<std::string> {
    auto found = settings.find(name);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  };
}

// An offer of `version` for `artifact`, downloadable at /v1/download/7.
inline Json offer(const std::string& version, const std::string& artifact) {
  // Size and hash both come from `artifact`, so they agree: "abc" is announced with size_bytes 3.
  return Json{{"update_available", true},
              {"latest_version", version},
              {"artifact", {{"platform", "linux-x64"}, {"size_bytes", artifact.size()}, {"sha256", tolv::testing::sha256_hex(artifact)}}}};
}

class Distributor {
 public:
  // The signed payload for one received check; tests change it before it is signed.
  using Shape = std::function<void(Json& payload)>;

  explicit Distributor(const std::string& check_path = "/v1/updates/check-signed") {
    // The handler captures this, so the Distributor must stay in place while the server answers.
    server.on(check_path, [this](const tolv::testing::FakeUpdateServer::Received& received) {
      auto request = parse_json(received.body);
      std::uint64_t now = tolv::testing::unix_now();
      Json payload = Json::object();
      payload["protocol"] = "tolv-update-v1";
      payload["request"] = request ? *request : Json::object();
      payload["issued_at"] = now;
      payload["expires_at"] = now + 300;
      payload["download_path"] = "/v1/download/7";
      payload["result"] = result;
      // Last before signing, so a changed payload, say with an expires_at in the past, is still
      // signed as it stands.
      if (shape) shape(payload);
      return tolv::testing::FakeUpdateServer::Reply{200, tolv::testing::signed_envelope(payload.dump()), {}};
    });
  }

  UpdateEnvironment environment(Settings extra = {}, const std::string& path = "") {
    Settings settings{{"TOLV_DISTRIBUTOR_URL", server.origin() + path},
                      {"TOLV_RELEASE_PUBLIC_KEY", tolv::testing::kTestPublicKeyHex}};
    // Extra settings win over the two defaults of the same name.
    for (auto& [name, value] : extra) settings[name] = value;
    auto folder = data.path() / "data";
    return UpdateEnvironment{lookup(settings), PublicSite{}, [folder]() -> Result<std::filesystem::path> { return folder; },
                             {}};
  }

  tolv::testing::FakeUpdateServer server;
  tolv::testing::TempDir data;
  Json result = Json{{"update_available", false}};
  Shape shape;
};

}  // namespace tolv::updates::testing_support
