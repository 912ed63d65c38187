// The credential store through the session's Secret Service (the test script provides one): an
// entry reads back exactly under its own service and name, and an absent one reads as not found.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolv::platform {
namespace {

TEST(CredentialStore, ReadsAnEntryOnlyUnderItsServiceAndName) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session for the credential store";
  const CredentialService mine{"com.tolv.studio.test.credentials"};
  const CredentialService other{"com.tolv.studio.test.credentials.other"};
  const std::string value = "{\"token\":\"s3cr\xc3\xa9t\"}";
  ASSERT_TRUE(credential_write(mine, "entry", value));

  auto read = credential_read(mine, "entry");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, value);
  const struct {
    const CredentialService* service;
    const char* entry;
  } absent[] = {{&mine, "another-entry"}, {&other, "entry"}};
  for (const auto& one : absent) {
    SCOPED_TRACE(one.service->name + " " + one.entry);
    auto missing = credential_read(*one.service, one.entry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CredentialErrorKind::NotFound);
  }

  ASSERT_TRUE(credential_delete(mine, "entry"));
  auto deleted = credential_read(mine, "entry");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind, CredentialErrorKind::NotFound);
  EXPECT_EQ(deleted.error().message, "No matching entry found in secure storage");
}

}  // namespace
}  // namespace tolv::platform
