#include "tamrel_base/file/storage_test_support.h"

#include <unistd.h>

#include <cstdlib>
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

[[maybe_unused]] ::testing::Environment* const kHostIdentityEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostIdentityEnvironment);

}  // namespace

ScopedTempFolder::ScopedTempFolder() {
  EXPECT_TRUE(base::CreateNewTempDirectory("tamrel_file_", &path_));
}

ScopedTempFolder::~ScopedTempFolder() {
  if (!path_.empty()) {
    EXPECT_TRUE(base::DeletePathRecursively(path_));
  }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str()))
    old_value_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (old_value_)
    setenv(name_.c_str(), old_value_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}


}  // namespace tamrel::test
