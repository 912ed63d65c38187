#pragma once
// The error of every hosting operation; its text is what the commands hand to the page.
#include <cstdint>
#include <string>

#include "util/result.h"

namespace tolv::hosting {

struct RepoApiError {
  enum class Kind {
    NotInitialized,
    AuthenticationFailed,
    RateLimited,
    NotFound,
    PermissionDenied,
    ValidationFailed,
    MergeConflict,
    Network,
    Api,
  };
  Kind kind = Kind::Api;
  std::string detail;               // the text payload
  std::uint64_t retry_after_seconds = 0;  // RateLimited only

  static RepoApiError rate_limited(std::uint64_t seconds) { return {Kind::RateLimited, {}, seconds}; }
  static RepoApiError api(std::string text) { return {Kind::Api, std::move(text), 0}; }
  static RepoApiError network(std::string text) { return {Kind::Network, std::move(text), 0}; }

  // "Rate limit exceeded. Retry after: 60 seconds", "API error: ...", ...
  std::string text() const;
};

template <class T>
using HostingResult = Result<T, RepoApiError>;

// The text of a reply body that could not be decoded into the expected record.
inline constexpr const char* kDecodeFailure = "error decoding response body";

inline RepoApiError parse_failure(const std::string& cause) {
  return RepoApiError::api("Failed to parse response: " + cause);
}

}  // namespace tolv::hosting
