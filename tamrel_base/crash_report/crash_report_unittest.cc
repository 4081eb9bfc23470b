#include "tamrel_base/crash_report/crash_report.h"

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"

namespace tamrel {
namespace {

// The reporter is made once per process, so each case is a test of its own.
class CrashReportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_crash_", &dir_));
    host::StorageDirectories::Set({dir_.Append("documents").value(), dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
  }
  void TearDown() override { base::DeletePathRecursively(dir_); }

  base::FilePath dir_;
};

TEST_F(CrashReportTest, EnabledUnlessConfigured) {
  EXPECT_FALSE(CrashReport::IsEnabled());
  CrashReport::Start();
  EXPECT_TRUE(CrashReport::IsEnabled());
}

TEST_F(CrashReportTest, KeyAtZeroDisablesAndLaterChangesDoNotRestart) {
  ConfigCenter::GetInstance()->SetInt(kConfigKeyCrashReportEnabled, 0, ConfigLevel::kOverride);
  CrashReport::Start();
  EXPECT_FALSE(CrashReport::IsEnabled());
  ConfigCenter::GetInstance()->SetInt(kConfigKeyCrashReportEnabled, 1, ConfigLevel::kOverride);
  CrashReport::Start();
  EXPECT_FALSE(CrashReport::IsEnabled());
}

}  // namespace
}  // namespace tamrel
