#pragma once
// Signing like the maker's release key, with the RFC 8032 test key (section 7.1, test 1), and
// the signed answers of the public site and of a distributor.
#include <cstdint>
#include <string>

#include "json/json.h"

namespace tolv::testing {

inline constexpr const char* kTestSigningSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* kTestPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The Ed25519 signature of `message` under the test key, as lower-case hexadecimal.
std::string sign_with_test_key(const std::string& message);

// {"payload": <payload>, "signature": <its signature>} as JSON text.
std::string signed_envelope(const std::string& payload);

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
std::string sha256_hex(const std::string& bytes);

// A release entry of the public catalog for this build.
Json public_release(const std::string& version, const std::string& path, const std::string& artifact);
// A catalog payload issued at `issued_at`, valid for a day.
std::string public_catalog(std::uint64_t issued_at, const Json& releases);

std::uint64_t unix_now();

}  // namespace tolv::testing
