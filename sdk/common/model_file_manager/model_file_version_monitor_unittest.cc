/*
 * Tests the beta-version monitor against its own configuration center and model table, with the
 * center's queues running on a virtual-time runner that the test thread drives. Each check changes
 * a key at the override level, notifies observers and drains the runner, so the monitor's handler
 * has run before the table is read. The first test follows values through Load, a raise, a refused
 * lower value, a reset, the other watched keys and Unload. The second checks that Load from
 * another thread applies current values at once while its registrations wait on the main queue.
 */
#include "sdk/common/model_file_manager/model_file_version_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/model_file_manager/engine_config_keys.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// Counts captured lines that contain `text` anywhere, so a message matches whatever prefix the
// logger puts before it.
size_t CountLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// A snapshot of the index-0 version of model ids 1 to 46. The whole vector is compared, which
// shows that a key changed no model at all.
std::vector<std::string> Versions(ModelFileDefines* defines) {
  std::vector<std::string> versions;
  for (int32_t id = 1; id <= 46; ++id)
    versions.push_back(defines->GetModelFileInfo(id, 0).version);
  return versions;
}

// The configuration center's main queue runs on the test thread under
// virtual time; the monitor works on its own table.
class ModelFileVersionMonitorTest : public ::testing::Test {
 protected:
  // The monitor goes first, and the drain then runs any task still queued while the center and
  // queue are alive. The members themselves are destroyed after this body.
  ~ModelFileVersionMonitorTest() override {
    monitor_.reset();
    runner_.RunUntilIdle();
  }

  // Sets `index`'s key at the override level and delivers the change.
  void SetKey(int index, int64_t value) {
    const std::string key = EngineConfigKeys::Get(index);
    // Writing the value alone does not reach the monitor here. The explicit notify and the drain
    // together make its handler run before SetKey returns.
    center_.SetInt(key, value, ConfigLevel::kOverride);
    center_.NotifyObservers(key);
    runner_.RunUntilIdle();
  }

  std::string VersionOf(int32_t id) { return defines_.GetModelFileInfo(id, 0).version; }

  // Declared first because members are built in order: the runner before the queue that wraps it,
  // the queue before the center, and the center and table before the monitor that points at them.
  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> main_queue_ =
      std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  // The store name is private to this fixture, and the one queue is passed for both of the
  // center's queue arguments.
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/model_monitor"),
                       main_queue_, main_queue_};
  ModelFileDefines defines_;
  std::shared_ptr<ModelFileVersionMonitor> monitor_ =
      ModelFileVersionMonitor::Create(&center_, &defines_);
};

TEST_F(ModelFileVersionMonitorTest, TurnsBetaKeysIntoModelVersions) {
  test::ScopedLogSinkCapture capture;
  monitor_->Load();
  runner_.RunUntilIdle();
  // Six of the eight keys map to a model and each logs a reset when unset; the 60m and bicubic
  // keys have no model to reset.
  EXPECT_EQ(CountLines(capture, "reset to default version"), 6u);
  EXPECT_EQ(CountLines(capture,
                       "load model file version, ai-ns:0 ai-ec-60m:0 ai-ec-95m:0 ai-super-ns:0 "
                       "ai-voice-protection:0 ai-ec-95m-mdf:0 ai-dred:0 ai-uplink-bicubic:0"),
            1u);

  // 102 is major 1 and minor 2, giving version "1.2". The raw value is kept in the md5 field, and
  // model 9 in the log is the noise-suppression model.
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 102);
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.2");
  EXPECT_EQ(defines_.GetModelFileInfo(kModelAiNsPercepnet, 0).md5, "102");
  EXPECT_EQ(CountLines(capture, "update model file version, model_id:9 version:102"), 1u);

  // 101 is below the current 102, so it is refused and the version stays "1.2".
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 101);
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.2");
  EXPECT_EQ(CountLines(capture, "beta version must be greater than current version, id: 9"), 1u);

  // A value below 1 returns the model to its default, "1.0".
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 0);
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.0");

  // Each other watched key sets its own model.
  const struct {
    int index;
    int32_t model;
    int64_t beta;
    const char* version;
  } kKeys[] = {
      {EngineConfigKeys::kModelAiEc95mBetaVersion, kModelAiEchoCancellationLargeHiFi, 301, "3.1"},
      {EngineConfigKeys::kModelAiSuperNsBetaVersion, kModelAiSuperNoiseReduction, 1201, "12.1"},
      {EngineConfigKeys::kModelAiVoiceProtectionBetaVersion, kModelAiVoiceProtection, 1305, "13.5"},
      {EngineConfigKeys::kModelAiEc95mMdfBetaVersion, kModelAiEchoCancellationLargeKTV, 200, "2.0"},
      {EngineConfigKeys::kModelAiDredBetaVersion, kModelAiAudioDred, 110, "1.10"},
  };
  // 110 gives "1.10", so the minor part is printed as a plain number and not as a decimal
  // fraction. 200 gives "2.0".
  for (const auto& key : kKeys) {
    SetKey(key.index, key.beta);
    EXPECT_EQ(VersionOf(key.model), key.version) << key.index;
  }

  // The 60m and bicubic keys set no model.
  const std::vector<std::string> before = Versions(&defines_);
  // The update count before the two keys, so a later equal count shows that neither key logged an
  // update.
  const size_t updates = CountLines(capture, "update model file version");
  SetKey(EngineConfigKeys::kModelAiEc60mBetaVersion, 205);
  SetKey(EngineConfigKeys::kModelAiUplinkBicubicBetaVersion, 305);
  EXPECT_EQ(Versions(&defines_), before);
  EXPECT_EQ(CountLines(capture, "update model file version"), updates);

  // After Unload the keys are no longer heard.
  monitor_->Unload();
  // The drain lets anything Unload queued run before the key changes.
  runner_.RunUntilIdle();
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 105);
  // The last applied value was 0, so the unheard 105 leaves the default in place.
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.0");
}

TEST_F(ModelFileVersionMonitorTest, RegistersOnTheMainQueue) {
  // Set before Load, so the value is already in the center and Load's initial apply must pick it
  // up.
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 103);
  test::ScopedLogSinkCapture quiet;
  std::thread loader([this] { monitor_->Load(); });
  loader.join();
  // The current value applies at once; the eight registrations wait for the
  // main queue.
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.3");
  // One pending task per watched key, since nothing has drained the virtual main queue yet.
  EXPECT_EQ(runner_.GetPendingTaskCount(), 8u);
  runner_.RunUntilIdle();
  // After the drain the registrations are in place, so a new value reaches the model again.
  SetKey(EngineConfigKeys::kModelAiNsBetaVersion, 104);
  EXPECT_EQ(VersionOf(kModelAiNsPercepnet), "1.4");
}

}  // namespace
}  // namespace tamrel
