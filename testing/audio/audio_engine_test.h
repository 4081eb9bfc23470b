// Test fixtures with storage folders in a fresh temporary folder (so the
// configuration center never touches the user's). For audio engine code that
// reads the configuration center or the presentation clock, also a virtual
// clock that moves PtsGenerator::GetPts and the monotonic clock only when told.
#ifndef TESTING_AUDIO_AUDIO_ENGINE_TEST_H_
#define TESTING_AUDIO_AUDIO_ENGINE_TEST_H_

#include <cstdint>

#include "platform/base/files/temp_dir_test.h"
#include "platform/base/time/time.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/pts_generator.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/storage_writers.h"

namespace tamrel::test {

// The storage folders of code that never starts the base runtime, so that
// nothing else writes to them.
class ScratchStorageFolderTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host::StorageDirectories::Set({dir_.Append("documents").value(),
                                   dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
  }
  void TearDown() override {
    host::StorageDirectories::Set({});
    TempDirTest::TearDown();
  }
};

// The storage folders alone, for tests that bring their own clock. The
// runtime's background writers finish before the folders go; the target
// links tamrel_storage_writers_test_support.
class StorageFolderTest : public ScratchStorageFolderTest {
 protected:
  void TearDown() override {
    WaitForStorageWriters();
    ScratchStorageFolderTest::TearDown();
  }
};

class AudioEngineTest : public ScratchStorageFolderTest {
 protected:

  static uint32_t NowPts() { return PtsGenerator::GetInstance().GetPts(); }
  void AdvanceMs(int64_t ms) { clock_.Advance(base::TimeDelta::FromMilliseconds(ms)); }

  base::test::ScopedVirtualClock clock_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_AUDIO_ENGINE_TEST_H_
