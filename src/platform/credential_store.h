#pragma once
// The operating system's credential store (Secret Service through libsecret):
// text values addressed by service and entry name.
#include <string>

#include "util/result.h"

namespace tolv::platform {

inline constexpr const char* kCredentialService = "com.tolv.studio";

enum class CredentialErrorKind { NotFound, Other };

struct CredentialError {
  CredentialErrorKind kind;
  std::string message;
};

// Blocking calls; run them on the blocking pool.
Result<std::string, CredentialError> credential_read(const std::string& entry);
Status<CredentialError> credential_write(const std::string& entry, const std::string& value);
Status<CredentialError> credential_delete(const std::string& entry);

// The same under another service name (tests keep their entries apart with their own).
struct CredentialService {
  std::string name = kCredentialService;
};
Result<std::string, CredentialError> credential_read(const CredentialService& service, const std::string& entry);
Status<CredentialError> credential_write(const CredentialService& service, const std::string& entry,
                                         const std::string& value);
Status<CredentialError> credential_delete(const CredentialService& service, const std::string& entry);

}  // namespace tolv::platform
