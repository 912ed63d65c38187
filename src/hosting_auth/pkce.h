#pragma once
// Random values and encodings of the OAuth sign-in: PKCE verifier and challenge, state, form text.
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

// Base64url (RFC 4648 section 5) without padding.
std::string base64url(std::string_view bytes);
// Standard base64 with padding.
std::string base64(std::string_view bytes);

// `count` bytes from the operating system's secure generator, base64url-encoded.
Result<std::string> random_base64url(std::size_t count);

// The S256 challenge of a verifier: base64url of its SHA-256 digest.
std::string pkce_challenge(std::string_view verifier);

// The application/x-www-form-urlencoded form of one name or value: space as "+", every byte but
// ASCII letters, digits, "*", "-", "." and "_" percent-encoded.
std::string form_urlencode(std::string_view text);

}  // namespace tolv
