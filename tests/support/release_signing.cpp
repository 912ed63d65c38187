/*
 * Produces signed JSON as a release site would serve it. Release entries go into a catalog, the
 * catalog is serialised to text, and `signed_envelope` signs exactly those bytes with the test
 * key.
 */
#include "support/release_signing.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "updates/ed25519_sha256.h"
#include "updates/update_identity.h"

namespace tolv::testing {

std::string sign_with_test_key(const std::string& message) {
  auto seed = updates::decode_hex(kTestSigningSeedHex);
  // The owning pointers free the key and context on the throwing paths too.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()),
                                   seed->size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 hashes the message itself; OpenSSL then takes the
  // whole message in one call.
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw std::runtime_error("could not load the test signing key");
  }
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("could not sign");
  }
  return updates::encode_hex(signature);
}

// The payload is stored as a string, not as nested JSON: a reader gets back the very bytes that
// were signed, with no key order or spacing to reproduce.
std::string signed_envelope(const std::string& payload) {
  Json envelope = Json::object();
  envelope["payload"] = payload;
  envelope["signature"] = sign_with_test_key(payload);
  return envelope.dump();
}

std::string sha256_hex(const std::string& bytes) {
  updates::Sha256 digest;
  digest.update(bytes);
  return updates::encode_hex(digest.finish());
}

// Digest and size both come from `artifact`, so the entry matches a download of those bytes.
Json public_release(const std::string& version, const std::string& path, const std::string& artifact) {
  Json release = Json::object();
  release["app"] = "tolv-studio";
  release["platform"] = "linux-x64";
  release["channel"] = "preview";
  release["version"] = version;
  release["path"] = path;
  release["sha256"] = sha256_hex(artifact);
  release["size"] = artifact.size();
  return release;
}

std::string public_catalog(std::uint64_t issued_at, const Json& releases) {
  Json catalog = Json::object();
  catalog["protocol"] = "tolv-public-updates-v1";
  catalog["issued_at"] = issued_at;
  // Issued at 1000, it expires at 87400; an `issued_at` more than a day back gives an expired
  // catalog.
  catalog["expires_at"] = issued_at + 86400;
  catalog["releases"] = releases;
  return catalog.dump();
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace tolv::testing
