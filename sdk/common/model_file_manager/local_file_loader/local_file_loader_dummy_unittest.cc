/*
 * Checks that the factory's loader answers false for every name without logging, and that Load
 * fails with exactly one warning line.
 */
#include "sdk/common/model_file_manager/local_file_loader/local_file_loader_dummy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

TEST(LocalFileLoaderDummyTest, HasNoPackages) {
  std::unique_ptr<LocalFileLoader> loader = CreateLocalFileLoader();
  // The capture starts after the loader exists, so only lines logged by the calls below are
  // counted.
  test::ScopedLogSinkCapture capture;
  for (const char* name : {"", "00000000000000000000000000000009", "any"})
    EXPECT_FALSE(loader->HasResource(name)) << name;
  // No name, the empty one included, makes HasResource log anything.
  EXPECT_EQ(capture.count(), 0u);

  EXPECT_FALSE(loader->Load("00000000000000000000000000000009", base::FilePath("/tmp")));
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_THAT(capture.last(), ::testing::HasSubstr(
                                  "[LocalFileLoader] current platform does not support local "
                                  "model file loading"));
  // Index 0 is the only captured line, the Load warning checked above.
  EXPECT_EQ(capture.lines()[0].severity, 1);
}

}  // namespace
}  // namespace tamrel
