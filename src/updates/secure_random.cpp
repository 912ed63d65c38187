/*
 * Fills a string through OpenSSL's RAND_bytes and gives nothing unless that call returns 1.
 */
#include "updates/secure_random.h"

#include <openssl/rand.h>

namespace tolv::updates {

std::optional<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

}  // namespace tolv::updates
