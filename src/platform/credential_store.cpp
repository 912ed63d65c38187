/*
 * Reads, stores and removes text secrets through libsecret's blocking calls, each item found by
 * its service and account attributes. The overloads without a service pass a default
 * CredentialService to the full ones. Each full call takes over the GError it may get and turns it
 * into an Other error, while an absent item without an error becomes NotFound.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace tolv::platform {
namespace {

// Static, so the returned pointer stays valid. The attribute names must match those passed in the
// calls below, and the null name ends the list. With SECRET_SCHEMA_NONE the schema's name is
// matched too, so renaming it would hide items already stored.
const SecretSchema* tolv_schema() {
  static const SecretSchema schema = {
      "com.tolv.studio.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// secret_password_free clears the text before releasing it, which a plain g_free would not.
struct SecretTextDeleter {
  void operator()(gchar* text) const { secret_password_free(text); }
};
using SecretText = std::unique_ptr<gchar, SecretTextDeleter>;

// Copies the message, since the GError is freed when the caller returns; the fixed text covers a
// failure that set no error.
CredentialError other(GErrorPtr& error) {
  return {CredentialErrorKind::Other, error ? error->message : "credential store failure"};
}

}  // namespace

Result<std::string, CredentialError> credential_read(const std::string& entry) {
  return credential_read(CredentialService{}, entry);
}

Status<CredentialError> credential_write(const std::string& entry, const std::string& value) {
  return credential_write(CredentialService{}, entry, value);
}

Status<CredentialError> credential_delete(const std::string& entry) {
  return credential_delete(CredentialService{}, entry);
}

Result<std::string, CredentialError> credential_read(const CredentialService& service, const std::string& entry) {
  GError* raw_error = nullptr;
  // Whether the entry exists is asked first, without the encrypted session a secret's transfer needs:
  // setting that up costs a key exchange, and at start-up most entries asked for are absent.
  GList* found = secret_password_search_sync(tolv_schema(), SECRET_SEARCH_NONE, nullptr, &raw_error, "service",
                                             service.name.c_str(), "account", entry.c_str(), nullptr);
  const bool exists = found != nullptr;
  // Freed before either early return, so that neither leaks the list; a null list is simply empty.
  g_list_free_full(found, g_object_unref);
  // Past this check raw_error is still null, as GLib requires before it is handed to the lookup.
  if (GErrorPtr error(raw_error); error) return fail(other(error));
  if (!exists) return fail(CredentialError{CredentialErrorKind::NotFound, "No matching entry found in secure storage"});
  SecretText secret(secret_password_lookup_sync(tolv_schema(), nullptr, &raw_error, "service", service.name.c_str(),
                                                "account", entry.c_str(), nullptr));
  GErrorPtr error(raw_error);
  if (error) return fail(other(error));
  // The item can be removed between the search and the lookup, which then gives null without an
  // error.
  if (!secret) return fail(CredentialError{CredentialErrorKind::NotFound, "No matching entry found in secure storage"});
  return std::string(secret.get());
}

Status<CredentialError> credential_write(const CredentialService& service, const std::string& entry,
                                         const std::string& value) {
  GError* raw_error = nullptr;
  // The label is for display in keyring tools; lookups go by the attributes. Storing again under
  // the same attributes replaces the value.
  std::string label = service.name + " " + entry;
  gboolean stored = secret_password_store_sync(tolv_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                               nullptr, &raw_error, "service", service.name.c_str(), "account",
                                               entry.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (!stored || error) return fail(other(error));
  return ok_unit;
}

Status<CredentialError> credential_delete(const CredentialService& service, const std::string& entry) {
  GError* raw_error = nullptr;
  gboolean removed = secret_password_clear_sync(tolv_schema(), nullptr, &raw_error, "service", service.name.c_str(),
                                                "account", entry.c_str(), nullptr);
  GErrorPtr error(raw_error);
  // Checked before the flag, which is also false on an error: a failing store must not be reported
  // as a missing entry.
  if (error) return fail(other(error));
  if (!removed) return fail(CredentialError{CredentialErrorKind::NotFound, "No matching entry found in secure storage"});
  return ok_unit;
}

}  // namespace tolv::platform
