/*
 * Prepares this test binary: a global gtest environment sets the host bundle identifier to
 * kTestBundleId before the first test runs. ScopedTempFolder makes a new temp folder on
 * construction and deletes it recursively on destruction, failing the test if either step fails.
 */
#include "tamrel_base/file/storage_test_support.h"

#include <string_view>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/host/app_identity.h"

namespace tamrel::test {

namespace {

class HostIdentityEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { host::AppIdentity::Set({.bundle_identifier = kTestBundleId}); }
};

// Registered during static initialization; gtest takes ownership of the environment and runs SetUp
// before any test.
[[maybe_unused]] ::testing::Environment* const kHostIdentityEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostIdentityEnvironment);

}  // namespace

ScopedTempFolder::ScopedTempFolder() {
  EXPECT_TRUE(base::CreateNewTempDirectory("tamrel_file_", &path_));
}

ScopedTempFolder::~ScopedTempFolder() {
  // An empty path means creation failed, so there is nothing to delete.
  if (!path_.empty()) {
    EXPECT_TRUE(base::DeletePathRecursively(path_));
  }
}

}  // namespace tamrel::test
