#pragma once
// Keeps credentials out of the remote URLs the system stores and out of the text it shows or logs.
// Pure text functions; safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv::git {

// The URL with its user information, query and fragment masked ("***@", "?***", "#***").
std::string redact_url_credentials(std::string_view url);

// A password, or any user information in an http(s) URL, or a sensitive query or fragment name.
bool url_has_credentials(std::string_view url);

// A query or fragment parameter name that carries a secret ("token", "api-key", "x_amz_signature").
bool is_sensitive_key(std::string_view name);

// A code point below U+0020 or from U+007F to U+009F (invalid UTF-8 read as U+FFFD).
bool has_control_characters(std::string_view text);

// The check before a URL is stored or cloned: not empty, no control characters, no credentials.
Status<> validate_remote_url(std::string_view url);

// A URL git reads as a relative local path (no "scheme://", no ":" before the first "/", which
// would make it git's "host:path" form of ssh), made absolute from `base`; nothing for any other
// URL or an absolute path.
std::optional<std::filesystem::path> relative_local_remote_path(std::string_view url, const std::filesystem::path& base);

// Every occurrence of `url` in `message` replaced by its masked form.
std::string sanitize_remote_message(std::string_view message, std::string_view url);

}  // namespace tolv::git
