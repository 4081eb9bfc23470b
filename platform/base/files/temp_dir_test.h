// Test fixture: a fresh temporary folder per test, removed afterwards.
#ifndef PLATFORM_BASE_FILES_TEMP_DIR_TEST_H_
#define PLATFORM_BASE_FILES_TEMP_DIR_TEST_H_

#include <gtest/gtest.h>

#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

namespace base::test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateNewTempDirectory("kelvora_files_", &dir_)); }
  void TearDown() override { EXPECT_TRUE(DeletePathRecursively(dir_)); }

  FilePath Path(std::string_view relative) const { return dir_.Append(relative); }

  FilePath dir_;
};

}  // namespace base::test

#endif  // PLATFORM_BASE_FILES_TEMP_DIR_TEST_H_
