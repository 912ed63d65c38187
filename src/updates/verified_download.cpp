/*
 * Downloads a release by one of two routes that end in the same streaming transfer. Each route
 * obtains the signed metadata, asks for a destination and then confirms that the offer still
 * holds, because the dialog may stay open for long. The transfer creates the file once a 200 head
 * arrives, hashes the body while writing it, and decides at the end whether the file stays. Size,
 * digest and mismatch message come from the route, so the transfer does not depend on where they
 * were obtained.
 */
#include "updates/verified_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "updates/public_catalog.h"
#include "updates/ed25519_sha256.h"
#include "updates/update_identity.h"
#include "util/os_error.h"
#include "util/fd_write.h"

namespace tolv::updates {
namespace {

constexpr const char* kNoUpdate = "No update available";
constexpr const char* kCancelled = "Download cancelled";

Result<std::string> download_public(const UpdateEnvironment& env, const SaveDialog& save_dialog) {
  auto first = fetch_public_catalog(env.site);
  if (!first) return fail(first.error());
  if (!*first) return fail(kNoUpdate);
  auto destination = save_dialog(kSaveDialogTitle);
  if (!destination) return fail(kCancelled);
  // The release may have been withdrawn or replaced while the dialog was open; only an equal
  // release goes on to the request.
  auto again = fetch_public_catalog(env.site);
  if (!again) return fail(again.error());
  if (!*again || **again != **first) return fail("Update changed or expired; check again");

  const Release& release = **first;
  auto client = public_update_http_client();
  net::HttpRequest request;
  request.url = env.site.origin + release.path;
  return transfer_verified(client, request, {release.size, release.sha256, "Artifact differs from signed catalog"},
                           *destination, [](long) { return std::string("Artifact unavailable; redirects refused"); });
}

Result<std::string> download_from_distributor(const UpdateEnvironment& env, const SaveDialog& save_dialog) {
  auto config = load_routed_config(env);
  if (!config) return fail(config.error());
  auto install_id = load_environment_install_id(env);
  if (!install_id) return fail(install_id.error());
  auto payload = check_signed_update(*config, *install_id, env.setting);
  if (!payload) return fail(payload.error());
  if (!payload->result.update_available) return fail(kNoUpdate);
  auto destination = save_dialog(kSaveDialogTitle);
  if (!destination) return fail(kCancelled);

  auto now = unix_now_secs();
  if (!now) return fail(now.error());
  // This route does not ask the distributor again but compares the answer's own expiry with the
  // clock after the dialog. The bound is exclusive: in the second equal to `expires_at` the offer
  // is already over.
  if (*now >= payload->expires_at) return fail("Update unavailable or check expired");
  if (!payload->result.artifact) return fail("Missing artifact");
  if (!payload->download_path) return fail("Missing download path");
  std::string path = *payload->download_path;
  // With gateway paths, "/v1/files/a" becomes "/files/a" before it is appended to the base URL.
  if (config->gateway_paths) {
    if (!path.starts_with("/v1")) return fail("Invalid download path");
    path.erase(0, 3);
  }

  net::HttpRequest request;
  request.url = config->base_url + path;
  with_gateway_auth(request, *config);
  const Artifact& artifact = *payload->result.artifact;
  return transfer_verified(config->http_client, request,
                           {artifact.size_bytes, artifact.sha256, "Artifact hash/size does not match signed metadata"},
                           *destination,
                           [](long status) { return "Artifact returned HTTP " + status_with_reason(status); });
}

}  // namespace

Result<std::string> download_release(const UpdateEnvironment& env, const SaveDialog& save_dialog) {
  if (distributor_selected(env)) return download_from_distributor(env, save_dialog);
  return download_public(env, save_dialog);
}

// The hooks run during `send_with` and report through locals captured by reference. The tests
// after it go from the most specific cause to the least: refused status, failure noted by a hook,
// transport error, then size and digest.
Result<std::string> transfer_verified(const net::HttpClient& client, const net::HttpRequest& request,
                                      const SignedArtifact& artifact, const std::filesystem::path& destination,
                                      const std::function<std::string(long)>& refused_status) {
  long status = 0;
  platform::UniqueFd file;
  std::optional<std::string> failure;  // a message of our own that ended the transfer
  bool created = false;
  std::uint64_t received = 0;
  Sha256 digest;

  net::TransferHooks hooks;
  hooks.on_head = [&](const net::HttpResponse& head) {
    status = head.status;
    if (status != 200) return;
    // O_EXCL refuses a path that already exists. As `created` then stays false, the file found
    // there is neither overwritten nor removed by `discard`.
    file = platform::UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
      failure = os_error_text(errno);
      return;
    }
    created = true;
  };
  hooks.on_chunk = [&](std::string_view chunk) {
    // on_head returns no value to stop the transfer with, so a refused status or a failed open
    // takes effect here, at the first chunk.
    if (status != 200 || failure) return false;
    received += chunk.size();
    // Tested before hashing and writing, so no more than the signed size reaches the file. With 10
    // bytes signed and chunks of 8 and 4, the second makes 12 and ends the transfer with 8
    // written.
    if (received > artifact.size) {
      failure = "Artifact exceeds signed size";
      return false;
    }
    digest.update(chunk);
    if (auto written = write_all(file.get(), chunk); !written) {
      failure = os_error_text(written.error());
      return false;
    }
    return true;
  };
  auto response = client.send_with(request, hooks);

  auto discard = [&](std::string message) -> Result<std::string> {
    if (created) {
      file.reset();
      std::error_code ignored;
      // The removal's own error is dropped, so the caller gets the message of the failure that led
      // here.
      std::filesystem::remove(destination, ignored);
    }
    return fail(std::move(message));
  };
  // Zero means that no head arrived; the transport error below then explains the failure.
  if (status != 0 && status != 200) return fail(refused_status(status));
  // Tested ahead of `response`, so the noted cause wins over the error of a send that a hook cut
  // short.
  if (failure) return discard(*failure);
  if (!response) return discard(response.error());
  // The size test catches short bodies, as on_chunk stops only long ones. Digests are compared as
  // text, so the signed one must be lower-case like the output of encode_hex.
  if (received != artifact.size || encode_hex(digest.finish()) != artifact.sha256) {
    return discard(artifact.mismatch_message);
  }
  // A write error may surface only at fsync or close, so both must succeed before the file is
  // reported as saved.
  if (::fsync(file.get()) != 0) return discard(os_error_text(errno));
  if (::close(file.release()) != 0) return discard(os_error_text(errno));
  return "Verified download saved to " + destination.string();
}

}  // namespace tolv::updates
