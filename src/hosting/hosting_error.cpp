/*
 * Turns an error's kind into one line of text: a fixed lead followed by `detail`, except that a
 * missing client has a fixed sentence and a rate limit prints its seconds instead.
 */
#include "hosting/hosting_error.h"

namespace tolv::hosting {

std::string RepoApiError::text() const {
  switch (kind) {
    case Kind::NotInitialized:
      return "API client not initialized";
    case Kind::AuthenticationFailed:
      return "Authentication failed: " + detail;
    case Kind::RateLimited:
      return "Rate limit exceeded. Retry after: " + std::to_string(retry_after_seconds) + " seconds";
    case Kind::NotFound:
      return "Repository not found: " + detail;
    case Kind::PermissionDenied:
      return "Permission denied: " + detail;
    case Kind::ValidationFailed:
      return "Validation failed: " + detail;
    case Kind::MergeConflict:
      return "Merge conflict: " + detail;
    case Kind::Network:
      return "Network error: " + detail;
    case Kind::Api:
      return "API error: " + detail;
  }
  // Reached only when `kind` holds none of the enumerators.
  return "API error: " + detail;
}

}  // namespace tolv::hosting
