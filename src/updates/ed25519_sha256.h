#pragma once
// Ed25519 signatures (RFC 8032, pure) and SHA-256 digests through OpenSSL.
#include <memory>
#include <string>
#include <string_view>

namespace tolv::updates {

// Whether `signature` (64 bytes) signs exactly `message` under the 32-byte `public_key`.
bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message);

// A running SHA-256 computation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32-byte digest; the computation ends.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tolv::updates
