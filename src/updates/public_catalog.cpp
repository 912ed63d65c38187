/*
 * Downloads the signed catalog under time and size limits and decides whether it offers a newer
 * release for this build. fetch_public_catalog moves the bytes and opens the outer envelope;
 * parse_public_catalog judges the content and takes the time as an argument, so it needs neither
 * network nor clock. The signature is verified over the payload's text before that text is parsed,
 * and freshness, uniqueness, path, size and version are checked after it. A catalog without a
 * matching newer entry gives an empty PublicCheck, which is a success.
 */
#include "updates/public_catalog.h"

#include <limits>

#include "updates/semantic_version.h"
#include "updates/ed25519_sha256.h"
#include "updates/update_identity.h"
#include "util/saturating.h"

namespace tolv::updates {
namespace {

constexpr const char* kCatalogPath = "/releases/updates.json";
constexpr const char* kCatalogProtocol = "tolv-public-updates-v1";
constexpr const char* kReleasesPrefix = "/releases/";
// In seconds, seven days from issue to expiry; a catalog signed for longer is refused even while
// it is current.
constexpr std::uint64_t kMaxSigningPeriod = 604800;
constexpr std::uint64_t kAllowedClockLead = 60;

struct Catalog {
  std::string protocol;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::vector<Release> releases;
};

// The indexes follow the order of the names given to members, so both must change together.
Release read_release(const Json& value) {
  auto f = record::members(value, {"app", "platform", "channel", "version", "path", "sha256", "size"}, "Release");
  return Release{record::text(f[0], "app"),     record::text(f[1], "platform"), record::text(f[2], "channel"),
                 record::text(f[3], "version"), record::text(f[4], "path"),     record::text(f[5], "sha256"),
                 record::unsigned64(f[6], "size")};
}

Catalog read_catalog(const Json& value) {
  auto f = record::members(value, {"protocol", "issued_at", "expires_at", "releases"}, "Catalog");
  Catalog catalog{record::text(f[0], "protocol"), record::unsigned64(f[1], "issued_at"),
                  record::unsigned64(f[2], "expires_at"), {}};
  // A list has no reader in `record`, so absence and wrong type are told apart here. One malformed
  // entry, even for another platform, ends the whole read.
  if (!f[3]) throw DecodeError("missing field `releases`");
  if (!f[3]->is_array()) throw_invalid_type(*f[3], "a sequence");
  for (const auto& entry : *f[3]) catalog.releases.push_back(read_release(entry));
  return catalog;
}

// The catalog's own hexadecimal reader, with its own messages.
Result<std::string> decode_signature_hex(std::string_view text) {
  // Serves the configured key as well as the received signature. Non-ASCII text or an odd length,
  // as in "abc", gives the encoding message; whatever decode_hex rejects gives the shorter one.
  // The decoded length is left to verify_ed25519.
  for (unsigned char c : text) {
    if (c >= 0x80) return fail("Invalid signature encoding");
  }
  if (text.size() % 2 != 0) return fail("Invalid signature encoding");
  auto bytes = decode_hex(text);
  if (!bytes) return fail("Invalid signature");
  return bytes;
}

// With `now` at 1000, an issue time of 1060 passes and 1061 does not, while an expiry of 1001
// passes and 1000 does not. The test that issue precedes expiry must stay before the subtraction,
// which is unsigned and would otherwise wrap to a huge period.
bool fresh(const Catalog& catalog, std::uint64_t now) {
  return catalog.protocol == kCatalogProtocol && catalog.issued_at <= saturating_add(now, kAllowedClockLead) &&
         now < catalog.expires_at && catalog.issued_at < catalog.expires_at &&
         catalog.expires_at - catalog.issued_at <= kMaxSigningPeriod;
}

bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The path must already be known to start with "/releases/", since substr throws when the path is
// shorter than that prefix. An empty name fails the dots test as well. A "/" is not a file name
// character, so subfolders are refused.
bool acceptable_artifact(const Release& release) {
  std::string_view name = std::string_view(release.path).substr(std::string_view(kReleasesPrefix).size());
  // "." and ".." name folders, not files; no name is made of dots alone.
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  for (char c : name) {
    if (!is_file_name_char(c)) return false;
  }
  if (release.sha256.size() != 64) return false;
  // Uppercase digits are refused, so a digest has a single accepted spelling.
  for (char c : release.sha256) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return release.size >= 1 && release.size <= kMaxArtifactBytes;
}

}  // namespace

net::HttpClientOptions update_client_options(std::chrono::milliseconds total_timeout) {
  net::HttpClientOptions options;
  options.follow_redirects = false;
  options.no_proxy = true;
  options.total_timeout = total_timeout;
  options.max_body_bytes = kMaxArtifactBytes;
  options.speed_floor = kUpdateSpeedFloor;
  return options;
}

net::HttpClient public_update_http_client(std::chrono::milliseconds total_timeout) {
  net::HttpClientOptions options = update_client_options(total_timeout);
  options.omit_default_accept = true;
  return net::HttpClient(options);
}

Result<std::uint64_t> unix_now_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast to whole seconds, which rounds toward zero and would turn half a second
  // before 1970 into 0.
  if (since_epoch.count() < 0) return fail("second time provided was later than self");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Result<PublicCheck> fetch_public_catalog(const PublicSite& site) {
  auto client = public_update_http_client();
  net::HttpRequest request;
  request.url = site.origin + kCatalogPath;
  request.timeout = std::chrono::seconds(30);

  // Stays 0 until a response head arrives, which later separates an unreachable service from a
  // refused answer.
  long status = 0;
  bool oversized = false;
  std::string body;
  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) { status = head.status; };
  hooks.on_chunk = [&](std::string_view chunk) {
    if (status != 200) return false;  // an answer that is refused anyway is not read
    // Tested before appending, so the buffer stays within the limit; a body of exactly 131072
    // bytes is accepted.
    if (body.size() + chunk.size() > kMaxPublicResponseBytes) {
      oversized = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto response = client.send_with(request, hooks);
  // The hooks' own findings are tested before the transport's error, so a transfer stopped on
  // purpose is reported by its reason.
  if (status == 0) return fail(response ? "Public update catalog unavailable" : "Public update service unavailable");
  if (status != 200) return fail("Public update catalog unavailable");
  if (oversized) return fail("Oversized public update response");
  if (!response) return fail(response.error());

  auto envelope = read_envelope(body);
  if (!envelope) return fail("Invalid public update response");
  auto now = unix_now_secs();
  if (!now) return fail(now.error());
  return parse_public_catalog(site, std::move(*envelope), *now);
}

Result<PublicCheck> parse_public_catalog(const PublicSite& site, Envelope envelope, std::uint64_t now) {
  if (envelope.payload.size() > kMaxSignedPayloadBytes) return fail("Oversized signed catalog");
  auto key = decode_signature_hex(site.catalog_key_hex);
  if (!key) return fail(key.error());
  auto signature = decode_signature_hex(envelope.signature);
  if (!signature) return fail(signature.error());
  if (!verify_ed25519(*key, *signature, envelope.payload)) return fail("Invalid public update signature");

  auto catalog = read_signed_record(envelope.payload, read_catalog);
  if (!catalog) return fail("Invalid public update catalog");
  if (!fresh(*catalog, now)) return fail("Public update catalog expired or invalid; contact " + site.support_address);

  const auto& releases = catalog->releases;
  auto selected = select_public_release(releases.begin(), releases.end(), kPlatformName, kPublicChannel);
  if (selected == releases.end()) return PublicCheck{};
  // A second match anywhere after the first makes the choice ambiguous, even when neither entry is
  // newer than this build.
  if (select_public_release(selected + 1, releases.end(), kPlatformName, kPublicChannel) != releases.end()) {
    return fail("Ambiguous update catalog");
  }
  // Path and artifact are checked before the versions, so a bad entry is an error even when it
  // would not have been offered.
  if (!selected->path.starts_with(kReleasesPrefix)) return fail("Unsafe update path");
  if (!acceptable_artifact(*selected)) return fail("Unsafe public release artifact");

  auto offered = parse_semantic_version(selected->version);
  if (!offered) return fail("Invalid update version");
  auto current = parse_semantic_version(kAppVersion);
  if (!current) return fail("Invalid update version");
  // An equal or older version is no offer. Build metadata breaks ties, so 1.2.0+2 is offered to a
  // build at 1.2.0+1.
  if (compare_versions(*offered, *current) > 0) return PublicCheck{*selected};
  return PublicCheck{};
}

std::vector<Release>::const_iterator select_public_release(std::vector<Release>::const_iterator from,
                                                           std::vector<Release>::const_iterator end,
                                                           const std::string& platform, const std::string& channel) {
  for (; from != end; ++from) {
    if (from->app == kAppName && from->platform == platform && from->channel == channel) return from;
  }
  return end;
}

}  // namespace tolv::updates
