#pragma once
// Saves the newest release where the user chooses, keeping the file only when it is byte for byte
// the signed artifact. The saved file is never opened or run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "updates/update_environment.h"
#include "util/result.h"

namespace tolv::updates {

inline constexpr const char* kSaveDialogTitle = "Save verified TOLV update";

// Shows the save dialog: the chosen path, or nothing when cancelled.
using SaveDialog = std::function<std::optional<std::filesystem::path>(const std::string& title)>;

// "Verified download saved to <path>", or the message of the step that failed.
Result<std::string> download_release(const UpdateEnvironment& env, const SaveDialog& save_dialog);

// What a downloaded artifact must be.
struct SignedArtifact {
  std::uint64_t size = 0;
  std::string sha256;             // lower-case hexadecimal
  std::string mismatch_message;   // the route's message for a wrong size or digest
};

// Streams `request`'s body into a new file at `destination`; the file stays only when the body
// has exactly the signed size and digest. `refused_status` gives the message for a status other
// than 200 (nothing is created then).
Result<std::string> transfer_verified(const net::HttpClient& client, const net::HttpRequest& request,
                                      const SignedArtifact& artifact, const std::filesystem::path& destination,
                                      const std::function<std::string(long)>& refused_status);

}  // namespace tolv::updates
