/*
 * Wraps OpenSSL's EVP calls for one-shot signature checks and incremental hashing. Each OpenSSL
 * object is held by a unique_ptr with a matching deleter, so early returns and exceptions release
 * it. A Sha256 takes any number of update calls and then one finish.
 */
#include "updates/ed25519_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tolv::updates {
// Named, not anonymous: `Sha256::Context` holds one of these and has external linkage.
namespace openssl_handles {

struct PkeyDelete {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDelete {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDelete>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDelete>;

}  // namespace openssl_handles

namespace {

using openssl_handles::MdCtxPtr;
using openssl_handles::PkeyPtr;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message) {
  // OpenSSL gets raw pointers, so wrong sizes are turned away before any of its objects is made.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  if (!key) return false;
  MdCtxPtr context(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in
  // one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 and negative error codes both become false.
  return EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

struct Sha256::Context {
  MdCtxPtr md;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("could not start a SHA-256 computation");
  }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()); }

std::string Sha256::finish() {
  // The buffer has room for OpenSSL's largest digest and is then cut to the length reported, 32
  // bytes for SHA-256.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

}  // namespace tolv::updates
