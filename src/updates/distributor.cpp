/*
 * Asks a distributor whether a newer release exists and accepts the answer only if the configured
 * key signed it, it matches the request just sent and it is still fresh. load_distributor_config
 * checks the settings and yields the config the other functions share, including which of two URL
 * layouts to use. check_signed_update sends a request with a new nonce, collects a bounded body
 * and hands it to accept_signed_answer. That verifies the signature before decoding the payload,
 * and checks the offered release in detail only when the payload announces an update.
 */
#include "updates/distributor.h"

#include <limits>

#include "net/url.h"
#include "updates/public_catalog.h"
#include "updates/secure_random.h"
#include "updates/semantic_version.h"
#include "updates/ed25519_sha256.h"
#include "updates/signed_records.h"
#include "updates/update_identity.h"
#include "util/unicode_text.h"
#include "util/saturating.h"

namespace tolv::updates {
namespace {

constexpr const char* kGatewayPath = "/v1/distribution";
constexpr const char* kDistributorProtocol = "tolv-update-v1";
constexpr const char* kDownloadPrefix = "/v1/download/";
constexpr std::size_t kMaxResponseBytes = 131072;
// Limits the signed payload inside the envelope, separately from the limit on the whole response
// body.
constexpr std::size_t kMaxPayloadBytes = 65536;
// This and the next two limits are in seconds, as they are compared with unix_now_secs.
constexpr std::uint64_t kMaxAge = 300;
constexpr std::uint64_t kMaxClockLead = 30;
constexpr std::uint64_t kMaxLifetime = 300;
constexpr const char* kUrlRule = "Use an HTTPS gateway /v1/distribution URL or a loopback distributor";
// Shared by the platform, size, digest length, download number and version order checks, so the
// message alone does not tell which one failed.
constexpr const char* kNotUpgrade = "Invalid artifact or non-upgrade release";

CheckRequest read_check_request(const Json& value) {
  // The indexes below follow the order of this name list, so the two must change together.
  auto f = record::members(value, {"app", "platform", "current_version", "channel", "install_id", "nonce"},
                           "CheckRequest");
  return CheckRequest{record::text(f[0], "app"),     record::text(f[1], "platform"),
                      record::text(f[2], "current_version"), record::text(f[3], "channel"),
                      record::text(f[4], "install_id"), record::text(f[5], "nonce")};
}

Artifact read_artifact(const Json& value) {
  auto f = record::members(value, {"platform", "size_bytes", "sha256"}, "Artifact");
  return Artifact{record::text(f[0], "platform"), record::unsigned64(f[1], "size_bytes"), record::text(f[2], "sha256")};
}

UpdateResult read_update_result(const Json& value) {
  auto f = record::members(value, {"update_available", "latest_version", "artifact"}, "UpdateResult");
  UpdateResult result{record::boolean(f[0], "update_available"), record::optional_text(f[1]), std::nullopt};
  // A missing or null artifact is not an error here; check_offer insists on one only when an
  // update is announced.
  if (f[2] && !f[2]->is_null()) result.artifact = read_artifact(*f[2]);
  return result;
}

Payload read_payload(const Json& value) {
  auto f = record::members(value, {"protocol", "request", "issued_at", "expires_at", "download_path", "result"},
                           "Payload");
  Payload payload;
  payload.protocol = record::text(f[0], "protocol");
  if (!f[1]) throw DecodeError("missing field `request`");
  payload.request = read_check_request(*f[1]);
  payload.issued_at = record::unsigned64(f[2], "issued_at");
  payload.expires_at = record::unsigned64(f[3], "expires_at");
  payload.download_path = record::optional_text(f[4]);
  if (!f[5]) throw DecodeError("missing field `result`");
  payload.result = read_update_result(*f[5]);
  return payload;
}

// With now at 1000, a payload issued at 900 may expire from 1001 up to 1200. One issued at 1031 is
// refused as too far ahead of this clock, and one that expires at 1000 has already expired. The
// echoed request must equal the one sent, which ties the answer to this check.
bool belongs_to_request(const Payload& payload, const CheckRequest& sent, std::uint64_t now) {
  // Unsigned subtraction would wrap for a clock below 300, so the lower bound stops at zero.
  std::uint64_t earliest = now < kMaxAge ? 0 : now - kMaxAge;
  return payload.protocol == kDistributorProtocol && payload.request == sent && payload.issued_at >= earliest &&
         payload.issued_at <= saturating_add(now, kMaxClockLead) && payload.expires_at > now &&
         payload.expires_at <= saturating_add(payload.issued_at, kMaxLifetime);
}

// Accepts "42" but refuses an empty text, "0", "007" and "+5". A slash or query after the number
// fails too, so a download path that passes ends in one plain number.
bool is_positive_decimal(std::string_view text) {
  if (text.empty() || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects a payload whose signature and request have already been checked: the current version is
// taken from the echoed request. The optional fields are tested for presence before anything
// dereferences them.
Status<> check_offer(const Payload& payload) {
  const auto& result = payload.result;
  if (!result.artifact) return fail("Missing artifact metadata");
  if (!payload.download_path) return fail("Missing download path");
  if (!payload.download_path->starts_with(kDownloadPrefix)) return fail("Invalid download path");
  if (!result.latest_version) return fail("Missing version");
  auto offered = parse_semantic_version(*result.latest_version);
  if (!offered) return fail(offered.error());
  auto current = parse_semantic_version(payload.request.current_version);
  if (!current) return fail(current.error());
  const Artifact& artifact = *result.artifact;
  if (artifact.platform != kPlatformName || artifact.size_bytes == 0 || artifact.size_bytes > kMaxArtifactBytes) {
    return fail(kNotUpgrade);
  }
  auto digest = decode_hex(artifact.sha256);
  if (!digest) return fail(digest.error());
  // A SHA-256 digest is 32 bytes, written as 64 hex digits.
  if (digest->size() != 32) return fail(kNotUpgrade);
  // The prefix was confirmed above, so substr stays in range: "/v1/download/42" leaves "42".
  if (!is_positive_decimal(std::string_view(*payload.download_path).substr(std::string_view(kDownloadPrefix).size()))) {
    return fail(kNotUpgrade);
  }
  // An equal version is refused as well as an older one: 1.2.0 offered to 1.2.0 is no upgrade.
  if (compare_versions(*offered, *current) <= 0) return fail(kNotUpgrade);
  return ok_unit;
}

// Uses the same keys that read_check_request reads, since the distributor's echo of this object is
// later compared with the request.
Json check_request_json(const CheckRequest& request) {
  Json body = Json::object();
  body["app"] = request.app;
  body["platform"] = request.platform;
  body["current_version"] = request.current_version;
  body["channel"] = request.channel;
  body["install_id"] = request.install_id;
  body["nonce"] = request.nonce;
  return body;
}

}  // namespace

Result<DistributorConfig> load_distributor_config(const SettingLookup& setting, std::chrono::milliseconds total_timeout) {
  std::string url_text = setting("TOLV_DISTRIBUTOR_URL").value_or("");
  std::string key_text = setting("TOLV_RELEASE_PUBLIC_KEY").value_or("");
  std::string token = setting("TOLV_GATEWAY_TOKEN").value_or("");

  auto url = net::parse_url(url_text);
  if (url_text.empty() || !url) return fail("Distributor URL is not configured");
  std::string host = ascii_lowercase(url->host);
  bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  // Trailing slashes are dropped before the comparison, so "/v1/distribution/" counts as the
  // gateway path too.
  std::string path = net::without_trailing_slashes(url->path);
  bool gateway_paths = path == kGatewayPath;
  // A remote host needs https and the gateway path. A loopback host may use plain http and may
  // also have an empty path, which selects the direct layout. Credentials, a query or a fragment
  // are refused for both.
  bool acceptable = !url->host.empty() && !url->user && !url->password && !url->query && !url->fragment &&
                    (url->scheme == "https" || (url->scheme == "http" && loopback)) &&
                    (loopback ? (path.empty() || gateway_paths) : gateway_paths);
  if (!acceptable) return fail(kUrlRule);

  auto key = decode_hex(key_text);
  if (!key) return fail(key.error());
  if (key->size() != 32) return fail("A separately provisioned 32-byte Ed25519 public-key pin is required");

  // The base URL is stored without trailing slashes because the endpoint paths appended to it
  // begin with one.
  return DistributorConfig{net::without_trailing_slashes(url_text), std::move(*key), token, net::HttpClient(update_client_options(total_timeout)),
                           gateway_paths};
}

void with_gateway_auth(net::HttpRequest& request, const DistributorConfig& config) {
  if (!config.gateway_token.empty()) request.headers.emplace_back("Authorization", "Bearer " + config.gateway_token);
}

std::string signed_check_url(const DistributorConfig& config) {
  return config.base_url + (config.gateway_paths ? "/check" : "/v1/updates/check-signed");
}

std::string heartbeat_url(const DistributorConfig& config) {
  return config.base_url + (config.gateway_paths ? "/heartbeat" : "/v1/telemetry/heartbeat");
}

std::string status_with_reason(long status) {
  std::string text = net::status_text(status);
  // When the status text is only the number itself, as in "599", the result reads "599 <unknown
  // status code>".
  if (text == std::to_string(status)) text += " <unknown status code>";
  return text;
}

Result<Payload> check_signed_update(const DistributorConfig& config, const std::string& install_id,
                                    const SettingLookup& setting) {
  std::string channel = setting("TOLV_UPDATE_CHANNEL").value_or("stable");
  if (channel != "stable" && channel != "beta" && channel != "nightly") return fail("Invalid update channel");
  auto nonce = secure_random_bytes(16);
  if (!nonce) return fail("Could not generate update nonce");
  // Kept after sending, because the answer has to echo these same values, including the fresh
  // nonce.
  CheckRequest sent{kAppName, kPlatformName, kAppVersion, channel, install_id, encode_hex(*nonce)};

  net::HttpRequest request;
  request.method = "POST";
  request.url = signed_check_url(config);
  request.headers.emplace_back("Content-Type", "application/json");
  with_gateway_auth(request, config);
  request.body = check_request_json(sent).dump();
  request.timeout = std::chrono::seconds(30);

  // Stays 0 until a response head arrives, which tells a failed connection from an HTTP error
  // further down.
  long status = 0;
  bool oversized = false;
  std::string body;
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) { status = head.status; };
  hooks.on_chunk = [&](std::string_view chunk) {
    if (status != 200) return false;
    // Checked before appending, so the body never grows past the limit; exactly 131072 bytes still
    // pass.
    if (body.size() + chunk.size() > kMaxResponseBytes) {
      oversized = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto response = config.http_client.send_with(request, hooks);
  // The hooks refuse chunks for a bad status or an oversized body, so these two causes are
  // reported ahead of any error from the transfer itself.
  if (status != 0 && status != 200) return fail("Distributor returned HTTP " + status_with_reason(status));
  if (oversized) return fail("Oversized distributor response");
  if (!response) return fail(response.error());

  // The clock is read after the transfer, so time spent waiting for the answer counts towards its
  // expiry.
  auto now = unix_now_secs();
  if (!now) return fail(now.error());
  return accept_signed_answer(config, sent, body, *now);
}

Result<Payload> accept_signed_answer(const DistributorConfig& config, const CheckRequest& sent, std::string_view body,
                                     std::uint64_t now) {
  auto envelope = read_envelope(body);
  if (!envelope) return fail(envelope.error());
  if (envelope->payload.size() > kMaxPayloadBytes) return fail("Oversized signed metadata");
  auto signature = decode_hex(envelope->signature);
  if (!signature) return fail(signature.error());
  // Verification covers the payload text exactly as received, and nothing in it is decoded until
  // this succeeds.
  if (!verify_ed25519(config.release_public_key, *signature, envelope->payload)) {
    return fail("Release metadata signature verification failed");
  }
  auto payload = read_signed_record(envelope->payload, read_payload);
  if (!payload) return fail(payload.error());
  if (!belongs_to_request(*payload, sent, now)) return fail("Release metadata is expired or belongs to another request");
  // An answer without an update skips check_offer, so callers must look at update_available before
  // using the artifact, version or download path.
  if (!payload->result.update_available) return std::move(*payload);
  if (auto offer = check_offer(*payload); !offer) return fail(offer.error());
  return std::move(*payload);
}

}  // namespace tolv::updates
